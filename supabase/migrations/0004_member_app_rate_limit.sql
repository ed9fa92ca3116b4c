-- Oribel: the members' app sign-in refuses password guessing.
--
-- Apply after 0001_schema.sql; it can be run again. (Running 0001 again puts back
-- the unlimited sign-in functions: run this one after it.)
--
-- Both public functions of the members' app count failed attempts, by e-mail
-- address for the sign-in and by account for the push id. After 10 failures
-- within 15 minutes every attempt on that address or account is refused for 15
-- minutes, with exactly the answer of a wrong password: a caller cannot tell a
-- locked account from a wrong password, nor a known address from an unknown
-- one. A success clears the count; resetting the password, or an administrator,
-- unlocks the account. Passwords are still compared as the app sends them: the
-- lower-case hex SHA-256 of the password.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(4);
    end if;
end
$$;

-- Reached only by the functions below: no grants, row security on, and outside
-- the schemas the REST interface serves.
create table if not exists private.member_app_attempts (
    scope text not null check (scope in ('email', 'account')),
    key text not null,
    failures integer not null default 0,
    -- Past this time the row means nothing and is pruned: the end of the
    -- counting window, or of the lock.
    expires_at timestamptz not null,
    locked_until timestamptz,
    primary key (scope, key)
);
create index if not exists member_app_attempts_expires_at on private.member_app_attempts (expires_at);
alter table private.member_app_attempts enable row level security;
revoke all on table private.member_app_attempts from public, anon, authenticated;

-- Serialises attempts on one key (parallel requests cannot all slip under the
-- limit), forgets what has expired, and tells whether the key is locked.
create or replace function private.member_app_locked(attempt_scope text, attempt_key text)
returns boolean
language plpgsql
set search_path = ''
as $$
begin
    perform pg_advisory_xact_lock(hashtext('oribel.member_app_attempts'),
                                  hashtext(attempt_scope || ':' || attempt_key));
    delete from private.member_app_attempts a
     where a.scope = attempt_scope and a.key = attempt_key and a.expires_at <= now();
    -- Others' old rows, a few at a time, never waiting for one in use (two
    -- callers pruning each other's rows would otherwise deadlock).
    delete from private.member_app_attempts a
     where a.ctid in (select o.ctid
                        from private.member_app_attempts o
                       where o.expires_at <= now()
                       limit 100
                         for update skip locked);
    return exists (select 1
                     from private.member_app_attempts a
                    where a.scope = attempt_scope
                      and a.key = attempt_key
                      and a.locked_until > now());
end
$$;

create or replace function private.member_app_record_attempt(attempt_scope text, attempt_key text,
                                                             succeeded boolean)
returns void
language plpgsql
set search_path = ''
as $$
begin
    if succeeded then
        delete from private.member_app_attempts a where a.scope = attempt_scope and a.key = attempt_key;
        return;
    end if;
    -- The window opens at the first failure; the tenth within it locks.
    insert into private.member_app_attempts as a (scope, key, failures, expires_at)
    values (attempt_scope, attempt_key, 1, now() + interval '15 minutes')
    on conflict (scope, key) do update
       set failures = a.failures + 1,
           locked_until = case when a.failures + 1 >= 10 then now() + interval '15 minutes' end,
           expires_at = case when a.failures + 1 >= 10 then now() + interval '15 minutes'
                             else a.expires_at end;
end
$$;
revoke all on function private.member_app_locked(text, text) from public, anon, authenticated;
revoke all on function private.member_app_record_attempt(text, text, boolean) from public, anon, authenticated;

-- ---------------------------------------------------------------------------
-- The members' app functions, now counting failures
-- ---------------------------------------------------------------------------

create or replace function public.member_app_sign_in(email text, password_hash text)
returns table (id uuid, member_id text, is_active boolean)
language plpgsql security definer
set search_path = ''
as $$
declare
    address text := coalesce(lower(member_app_sign_in.email), '');
begin
    -- Locked: the empty answer of a wrong password, without looking at the digest.
    if private.member_app_locked('email', address) then
        return;
    end if;
    return query
    update public.member_accounts a
       set last_login_at = now()
     where a.email = address
       and a.password_hash is not null
       and a.password_hash = lower(member_app_sign_in.password_hash)
       and coalesce(a.is_active, true)
    returning a.id, a.member_id, coalesce(a.is_active, true);
    perform private.member_app_record_attempt('email', address, found);
end
$$;

create or replace function public.member_app_set_push_id(account_id uuid, password_hash text, player_id text)
returns boolean
language plpgsql security definer
set search_path = ''
as $$
declare
    account text := coalesce(member_app_set_push_id.account_id::text, '');
    updated boolean;
begin
    if private.member_app_locked('account', account) then
        return false;
    end if;
    update public.member_accounts a
       set onesignal_player_id = member_app_set_push_id.player_id
     where a.id = member_app_set_push_id.account_id
       and a.password_hash is not null
       and a.password_hash = lower(member_app_set_push_id.password_hash)
       and coalesce(a.is_active, true);
    updated := found;
    perform private.member_app_record_attempt('account', account, updated);
    return updated;
end
$$;
revoke execute on function public.member_app_sign_in(text, text) from public;
revoke execute on function public.member_app_set_push_id(uuid, text, text) from public;
grant execute on function public.member_app_sign_in(text, text) to anon, authenticated;
grant execute on function public.member_app_set_push_id(uuid, text, text) to anon, authenticated;

-- ---------------------------------------------------------------------------
-- Administrators see and lift the locks
-- ---------------------------------------------------------------------------

-- The accounts refused for now, by their address or their id, and until when.
create or replace function public.admin_member_app_locks()
returns table (account_id uuid, locked_until timestamptz)
language plpgsql stable security definer
set search_path = ''
as $$
begin
    if not private.is_admin() then
        raise exception 'only administrators may read sign-in locks' using errcode = '42501';
    end if;
    return query
    select a.id, max(t.locked_until)
      from public.member_accounts a
      join private.member_app_attempts t
        on (t.scope = 'email' and t.key = lower(a.email))
        or (t.scope = 'account' and t.key = a.id::text)
     where t.locked_until > now()
     group by a.id;
end
$$;

create or replace function public.admin_member_app_unlock(account_id uuid)
returns void
language plpgsql security definer
set search_path = ''
as $$
begin
    if not private.is_admin() then
        raise exception 'only administrators may unlock accounts' using errcode = '42501';
    end if;
    delete from private.member_app_attempts t
     using public.member_accounts a
     where a.id = admin_member_app_unlock.account_id
       and ((t.scope = 'email' and t.key = lower(a.email))
            or (t.scope = 'account' and t.key = a.id::text));
end
$$;
revoke execute on function public.admin_member_app_locks() from public, anon;
revoke execute on function public.admin_member_app_unlock(uuid) from public, anon;
grant execute on function public.admin_member_app_locks() to authenticated;
grant execute on function public.admin_member_app_unlock(uuid) to authenticated;

-- A new password, from any client, starts the account afresh.
create or replace function private.member_app_unlock_on_password_change()
returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
    delete from private.member_app_attempts t
     where (t.scope = 'email' and t.key in (lower(old.email), lower(new.email)))
        or (t.scope = 'account' and t.key = new.id::text);
    return null;
end
$$;
revoke all on function private.member_app_unlock_on_password_change() from public, anon, authenticated;

drop trigger if exists member_app_unlock_on_password_change on public.member_accounts;
create trigger member_app_unlock_on_password_change
    after update of password_hash on public.member_accounts
    for each row execute function private.member_app_unlock_on_password_change();
