-- Oribel: the schema of a hosted Supabase project.
--
-- Apply once to a new project (SQL editor, or `supabase db push`). It can be run
-- again: every statement replaces what an earlier run made.
--
-- Rights mirror what the program's screens allow:
--   every signed-in user with a profile (viewer, editor, admin) reads the ledger
--   and records fees, balances and the yearly balances they recompute;
--   editors and administrators add members, donations, supports and expenses;
--   administrators alone edit or delete rows, and manage users, settings, member
--   accounts, notifications and the members' app tables.
-- The anonymous key reaches no table: the members' app signs in through two
-- functions that never hand out a password digest.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(1);
    end if;
end
$$;

create extension if not exists pgcrypto with schema extensions;

create schema if not exists private;
revoke all on schema private from public, anon;
grant usage on schema private to authenticated;

-- ---------------------------------------------------------------------------
-- Tables
-- ---------------------------------------------------------------------------

-- Local times written by the program ("2024-03-05T14:03:22.123", no zone) are
-- kept as `timestamp` so they read back exactly as written; times the backend
-- fills are `timestamptz`.

create table if not exists public.members (
    id text primary key,
    full_name text not null,
    phone text,
    address text,
    join_date date,
    balance double precision not null default 0,
    created_at timestamp not null default localtimestamp,
    updated_at timestamp
);

create table if not exists public.activity_logs (
    id text primary key,
    action_type text not null,
    description text not null,
    amount double precision,
    user_id text,
    user_name text,
    created_at timestamp not null default localtimestamp
);

-- member_id carries no foreign key: deleting a member keeps the ledger (the
-- payment keeps member_name). The members(full_name) embed comes from the
-- computed relationship further down.
create table if not exists public.payments (
    id text primary key,
    member_id text not null,
    member_name text,
    amount double precision not null,
    remaining_amount double precision,
    year integer not null,
    month integer not null check (month between 1 and 12),
    payment_type text not null,
    used_balance boolean default false,
    balance_used double precision,
    user_id text,
    user_name text,
    created_at timestamp not null default localtimestamp
);
create index if not exists payments_year_month on public.payments (year, month);
create index if not exists payments_member on public.payments (member_id);

create table if not exists public.donations (
    id text primary key,
    donor_name text not null,
    amount double precision not null,
    date date not null,
    note text,
    user_id text,
    user_name text,
    created_at timestamp not null default localtimestamp
);
create index if not exists donations_date on public.donations (date);

create table if not exists public.supports (
    id text primary key,
    source text not null,
    amount double precision not null,
    date date not null,
    note text,
    user_id text,
    user_name text,
    created_at timestamp not null default localtimestamp
);
create index if not exists supports_date on public.supports (date);

create table if not exists public.expenses (
    id text primary key,
    title text not null,
    amount double precision not null,
    date date not null,
    note text,
    user_id text,
    user_name text,
    created_at timestamp not null default localtimestamp
);
create index if not exists expenses_date on public.expenses (date);

create table if not exists public.yearly_balances (
    id text primary key,
    year integer not null unique,
    total_income double precision not null default 0,
    total_expenses double precision not null default 0,
    net_balance double precision not null default 0,
    closing_balance double precision not null default 0,
    updated_at timestamp
);

-- Colours are 32-bit ARGB values (0xFF1E88E5 does not fit an integer).
create table if not exists public.settings (
    id text primary key,
    annual_fee double precision,
    logo_url text,
    association_name text,
    primary_color bigint,
    secondary_color bigint,
    accent_color bigint
);

-- Profiles of the program's users, made by the trigger on auth.users below.
-- Deleting a profile leaves the ledger rows that carry its id untouched.
create table if not exists public.users (
    id uuid primary key references auth.users (id) on delete cascade,
    email text not null,
    full_name text,
    role text check (role in ('admin', 'editor', 'viewer')),
    photo_url text,
    created_at timestamptz not null default now()
);

-- Written by an administrator before creating an account: the role the account
-- gets. An account nobody invited gets no profile and can read nothing.
create table if not exists public.user_invitations (
    email text primary key check (email = lower(email)),
    full_name text,
    role text not null check (role in ('admin', 'editor', 'viewer')),
    invited_by uuid default auth.uid(),
    created_at timestamptz not null default now()
);

-- Login accounts of the members' app (password_hash: unsalted SHA-256 in hex,
-- as the app computes it).
create table if not exists public.member_accounts (
    id uuid primary key default gen_random_uuid(),
    member_id text not null,
    email text not null unique,
    password_hash text,
    onesignal_player_id text,
    is_active boolean default true,
    created_at timestamptz not null default now(),
    last_login_at timestamptz
);

create table if not exists public.notifications (
    id text primary key,
    title text not null,
    message text not null,
    target_group text not null,
    member_id text,
    member_name text,
    send_date timestamptz,
    is_sent boolean not null default false,
    created_at timestamptz not null default now()
);

-- Tables of the members' app; this program only empties them.
create table if not exists public.conversations (
    id uuid primary key default gen_random_uuid(),
    member_id text,
    subject text,
    last_message_at timestamptz,
    created_at timestamptz not null default now()
);

create table if not exists public.messages (
    id uuid primary key default gen_random_uuid(),
    conversation_id uuid references public.conversations (id) on delete cascade,
    sender_id text,
    sender_type text,
    content text,
    is_read boolean default false,
    created_at timestamptz not null default now()
);

create table if not exists public.group_messages (
    id uuid primary key default gen_random_uuid(),
    sender_id text,
    sender_name text,
    content text,
    created_at timestamptz not null default now()
);

create table if not exists public.member_last_read (
    member_id text not null,
    conversation_id uuid not null,
    last_read_at timestamptz,
    primary key (member_id, conversation_id)
);

-- `select=*,members(full_name)` on payments: a to-one computed relationship,
-- null when the member is gone.
create or replace function public.members(public.payments)
returns setof public.members
language sql stable rows 1
set search_path = ''
as $$
    select * from public.members where id = $1.member_id
$$;

-- ---------------------------------------------------------------------------
-- Who is asking
-- ---------------------------------------------------------------------------

create or replace function private.user_role()
returns text
language sql stable security definer
set search_path = ''
as $$
    select role from public.users where id = (select auth.uid())
$$;

create or replace function private.is_staff()
returns boolean
language sql stable security definer
set search_path = ''
as $$
    select coalesce(private.user_role() in ('admin', 'editor', 'viewer'), false)
$$;

create or replace function private.can_add()
returns boolean
language sql stable security definer
set search_path = ''
as $$
    select coalesce(private.user_role() in ('admin', 'editor'), false)
$$;

create or replace function private.is_admin()
returns boolean
language sql stable security definer
set search_path = ''
as $$
    select coalesce(private.user_role() = 'admin', false)
$$;

revoke all on all functions in schema private from public, anon;
grant execute on function private.user_role(), private.is_staff(), private.can_add(), private.is_admin()
    to authenticated;

-- ---------------------------------------------------------------------------
-- Profiles from invitations
-- ---------------------------------------------------------------------------

create or replace function private.handle_new_user()
returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
    invited public.user_invitations%rowtype;
    new_role text;
    name text := nullif(new.raw_user_meta_data ->> 'full_name', '');
begin
    -- Two sign-ups at once must not both become "the first account".
    perform pg_advisory_xact_lock(hashtext('oribel.handle_new_user'));
    if not exists (select 1 from public.users) then
        new_role := 'admin';
    else
        -- The role never comes from the sign-up metadata: anyone holding the
        -- public key can sign up with any metadata.
        select * into invited from public.user_invitations where email = lower(new.email);
        if not found then
            return new;
        end if;
        new_role := invited.role;
        name := coalesce(name, invited.full_name);
        delete from public.user_invitations where email = invited.email;
    end if;
    insert into public.users (id, email, full_name, role)
    values (new.id, lower(new.email), name, new_role)
    on conflict (id) do nothing;
    return new;
end
$$;
revoke all on function private.handle_new_user() from public, anon, authenticated;

drop trigger if exists on_auth_user_created on auth.users;
create trigger on_auth_user_created
    after insert on auth.users
    for each row execute function private.handle_new_user();

-- ---------------------------------------------------------------------------
-- The password procedure
-- ---------------------------------------------------------------------------

create or replace function public.admin_change_user_password(user_id uuid, new_password text)
returns void
language plpgsql security definer
set search_path = ''
as $$
begin
    if not private.is_admin() then
        raise exception 'only administrators may change passwords' using errcode = '42501';
    end if;
    if new_password is null or length(new_password) < 6 then
        raise exception 'Password should be at least 6 characters' using errcode = '22023';
    end if;
    update auth.users
       set encrypted_password = extensions.crypt(new_password, extensions.gen_salt('bf')),
           updated_at = now()
     where id = admin_change_user_password.user_id;
    if not found then
        raise exception 'user not found' using errcode = 'P0002';
    end if;
end
$$;
revoke execute on function public.admin_change_user_password(uuid, text) from public, anon;
grant execute on function public.admin_change_user_password(uuid, text) to authenticated;

-- ---------------------------------------------------------------------------
-- The members' app
-- ---------------------------------------------------------------------------

create or replace function public.member_app_sign_in(email text, password_hash text)
returns table (id uuid, member_id text, is_active boolean)
language plpgsql security definer
set search_path = ''
as $$
begin
    return query
    update public.member_accounts a
       set last_login_at = now()
     where a.email = lower(member_app_sign_in.email)
       and a.password_hash is not null
       and a.password_hash = lower(member_app_sign_in.password_hash)
       and coalesce(a.is_active, true)
    returning a.id, a.member_id, coalesce(a.is_active, true);
end
$$;

create or replace function public.member_app_set_push_id(account_id uuid, password_hash text, player_id text)
returns boolean
language plpgsql security definer
set search_path = ''
as $$
begin
    update public.member_accounts a
       set onesignal_player_id = member_app_set_push_id.player_id
     where a.id = member_app_set_push_id.account_id
       and a.password_hash is not null
       and a.password_hash = lower(member_app_set_push_id.password_hash)
       and coalesce(a.is_active, true);
    return found;
end
$$;
revoke execute on function public.member_app_sign_in(text, text) from public;
revoke execute on function public.member_app_set_push_id(uuid, text, text) from public;
grant execute on function public.member_app_sign_in(text, text) to anon, authenticated;
grant execute on function public.member_app_set_push_id(uuid, text, text) to anon, authenticated;

-- ---------------------------------------------------------------------------
-- Column guards the policies cannot express
-- ---------------------------------------------------------------------------

-- Everyone records payments, which lower a member's balance; only editors and
-- administrators top it up, and only administrators change anything else.
create or replace function private.guard_member_update()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
    if private.is_admin() or current_user not in ('authenticated', 'anon') then
        return new;
    end if;
    if (new.id, new.full_name, new.phone, new.address, new.join_date, new.created_at)
       is distinct from (old.id, old.full_name, old.phone, old.address, old.join_date, old.created_at) then
        raise exception 'only administrators may edit members' using errcode = '42501';
    end if;
    if new.balance > old.balance and not private.can_add() then
        raise exception 'only editors and administrators may add to a balance' using errcode = '42501';
    end if;
    return new;
end
$$;
drop trigger if exists guard_member_update on public.members;
create trigger guard_member_update
    before update on public.members
    for each row execute function private.guard_member_update();

-- A user may change the name and photo of their own profile, never its role.
create or replace function private.guard_profile_update()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
    if private.is_admin() or current_user not in ('authenticated', 'anon') then
        return new;
    end if;
    if (new.id, new.email, new.role, new.created_at) is distinct from (old.id, old.email, old.role, old.created_at) then
        raise exception 'only administrators may change roles' using errcode = '42501';
    end if;
    return new;
end
$$;
drop trigger if exists guard_profile_update on public.users;
create trigger guard_profile_update
    before update on public.users
    for each row execute function private.guard_profile_update();

-- ---------------------------------------------------------------------------
-- Row-level security
-- ---------------------------------------------------------------------------

revoke all on all tables in schema public from anon;
grant select, insert, update, delete on all tables in schema public to authenticated;
revoke execute on function public.members(public.payments) from public, anon;
grant execute on function public.members(public.payments) to authenticated;

do $$
declare
    t text;
begin
    foreach t in array array['members', 'activity_logs', 'payments', 'donations', 'supports', 'expenses',
                             'yearly_balances', 'settings', 'users', 'user_invitations', 'member_accounts',
                             'notifications', 'conversations', 'messages', 'group_messages', 'member_last_read']
    loop
        execute format('alter table public.%I enable row level security', t);
        execute format('drop policy if exists "%s: read" on public.%I', t, t);
        execute format('drop policy if exists "%s: add" on public.%I', t, t);
        execute format('drop policy if exists "%s: change" on public.%I', t, t);
        execute format('drop policy if exists "%s: delete" on public.%I', t, t);
    end loop;
end
$$;

-- Ledger tables: staff read; additions as the screens allow; administrators
-- edit and delete.
create policy "members: read" on public.members for select to authenticated using ((select private.is_staff()));
create policy "members: add" on public.members for insert to authenticated with check ((select private.can_add()));
create policy "members: change" on public.members for update to authenticated
    using ((select private.is_staff())) with check ((select private.is_staff()));
create policy "members: delete" on public.members for delete to authenticated using ((select private.is_admin()));

create policy "activity_logs: read" on public.activity_logs for select to authenticated
    using ((select private.is_staff()));
create policy "activity_logs: add" on public.activity_logs for insert to authenticated
    with check ((select private.is_staff()));
create policy "activity_logs: delete" on public.activity_logs for delete to authenticated
    using ((select private.is_admin()));

create policy "payments: read" on public.payments for select to authenticated using ((select private.is_staff()));
create policy "payments: add" on public.payments for insert to authenticated with check ((select private.is_staff()));
create policy "payments: change" on public.payments for update to authenticated
    using ((select private.is_admin())) with check ((select private.is_admin()));
create policy "payments: delete" on public.payments for delete to authenticated using ((select private.is_admin()));

create policy "donations: read" on public.donations for select to authenticated using ((select private.is_staff()));
create policy "donations: add" on public.donations for insert to authenticated with check ((select private.can_add()));
create policy "donations: change" on public.donations for update to authenticated
    using ((select private.is_admin())) with check ((select private.is_admin()));
create policy "donations: delete" on public.donations for delete to authenticated
    using ((select private.is_admin()));

create policy "supports: read" on public.supports for select to authenticated using ((select private.is_staff()));
create policy "supports: add" on public.supports for insert to authenticated with check ((select private.can_add()));
create policy "supports: change" on public.supports for update to authenticated
    using ((select private.is_admin())) with check ((select private.is_admin()));
create policy "supports: delete" on public.supports for delete to authenticated using ((select private.is_admin()));

create policy "expenses: read" on public.expenses for select to authenticated using ((select private.is_staff()));
create policy "expenses: add" on public.expenses for insert to authenticated with check ((select private.can_add()));
create policy "expenses: change" on public.expenses for update to authenticated
    using ((select private.is_admin())) with check ((select private.is_admin()));
create policy "expenses: delete" on public.expenses for delete to authenticated using ((select private.is_admin()));

-- Any recorded fee recomputes the yearly balances.
create policy "yearly_balances: read" on public.yearly_balances for select to authenticated
    using ((select private.is_staff()));
create policy "yearly_balances: add" on public.yearly_balances for insert to authenticated
    with check ((select private.is_staff()));
create policy "yearly_balances: change" on public.yearly_balances for update to authenticated
    using ((select private.is_staff())) with check ((select private.is_staff()));
create policy "yearly_balances: delete" on public.yearly_balances for delete to authenticated
    using ((select private.is_admin()));

create policy "settings: read" on public.settings for select to authenticated using ((select private.is_staff()));
create policy "settings: add" on public.settings for insert to authenticated with check ((select private.is_admin()));
create policy "settings: change" on public.settings for update to authenticated
    using ((select private.is_admin())) with check ((select private.is_admin()));

-- Profiles: one's own always, everyone's for staff; administrators manage them.
create policy "users: read" on public.users for select to authenticated
    using (id = (select auth.uid()) or (select private.is_staff()));
create policy "users: change" on public.users for update to authenticated
    using (id = (select auth.uid()) or (select private.is_admin()))
    with check (id = (select auth.uid()) or (select private.is_admin()));
create policy "users: delete" on public.users for delete to authenticated using ((select private.is_admin()));

-- Administrator-only tables.
do $$
declare
    t text;
begin
    foreach t in array array['user_invitations', 'member_accounts', 'notifications']
    loop
        execute format('create policy "%s: read" on public.%I for select to authenticated '
                       'using ((select private.is_admin()))', t, t);
        execute format('create policy "%s: add" on public.%I for insert to authenticated '
                       'with check ((select private.is_admin()))', t, t);
        execute format('create policy "%s: change" on public.%I for update to authenticated '
                       'using ((select private.is_admin())) with check ((select private.is_admin()))', t, t);
        execute format('create policy "%s: delete" on public.%I for delete to authenticated '
                       'using ((select private.is_admin()))', t, t);
    end loop;
    -- The members' app tables are only emptied from the program.
    foreach t in array array['conversations', 'messages', 'group_messages', 'member_last_read']
    loop
        execute format('create policy "%s: read" on public.%I for select to authenticated '
                       'using ((select private.is_admin()))', t, t);
        execute format('create policy "%s: delete" on public.%I for delete to authenticated '
                       'using ((select private.is_admin()))', t, t);
    end loop;
end
$$;

-- ---------------------------------------------------------------------------
-- Realtime: the tables whose lists follow changes
-- ---------------------------------------------------------------------------

do $$
declare
    t text;
begin
    if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
        create publication supabase_realtime;
    end if;
    foreach t in array array['members', 'activity_logs', 'payments', 'donations', 'supports', 'expenses', 'settings']
    loop
        if not exists (select 1 from pg_publication_tables
                        where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = t) then
            execute format('alter publication supabase_realtime add table public.%I', t);
        end if;
    end loop;
end
$$;

-- ---------------------------------------------------------------------------
-- Storage: the public bucket "assets"
-- ---------------------------------------------------------------------------

insert into storage.buckets (id, name, public)
values ('assets', 'assets', true)
on conflict (id) do update set public = true;

drop policy if exists "assets: administrators upload logos" on storage.objects;
create policy "assets: administrators upload logos" on storage.objects for insert to authenticated
    with check (bucket_id = 'assets'
                and (storage.foldername(name))[1] = 'logos'
                and (select private.is_admin()));

drop policy if exists "assets: users upload their own photo" on storage.objects;
create policy "assets: users upload their own photo" on storage.objects for insert to authenticated
    with check (bucket_id = 'assets'
                and (storage.foldername(name))[1] = 'users'
                and (select private.is_staff())
                and name like 'users/user\_' || (select auth.uid())::text || '\_%');
