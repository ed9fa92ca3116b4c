-- Oribel: "delete all data" leaves an empty project, and the last
-- administrator's refusal has its own code. Apply after 0023; it can be run
-- again.
--
-- The deletion's record (who, when, how many rows) is kept outside the books, so
-- that a project emptied this way can take a copy of an embedded database (the
-- copy only goes into an empty project). A change that would leave no
-- administrator is refused with OR003, which the program puts in its own words.

select private.begin_migration(24);

create table if not exists private.data_deletions (
    id bigint generated always as identity primary key,
    user_id text,
    user_name text,
    deleted_at timestamptz not null default now(),
    counts jsonb not null
);
alter table private.data_deletions enable row level security;
revoke all on private.data_deletions from public, anon, authenticated;

create or replace function public.delete_all_data(p_created_at timestamp default null)
returns jsonb
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    t text;
    n bigint;
    counts jsonb := '{}'::jsonb;
begin
    perform private.require_role(array['admin']);
    foreach t in array array['member_last_read', 'messages', 'conversations', 'group_messages', 'notifications',
                             'member_accounts', 'activity_logs', 'payments', 'expenses', 'donations', 'supports',
                             'yearly_balances', 'member_reminders', 'members', 'balance_movements']
    loop
        if to_regclass('public.' || t) is not null then
            execute format('delete from public.%I', t);
            get diagnostics n = row_count;
            counts := counts || jsonb_build_object(t, n);
        end if;
    end loop;
    -- Every movement is gone with its member: the ids may come again (a copy).
    delete from private.deleted_members;
    insert into private.data_deletions (user_id, user_name, counts)
    values ((select auth.uid())::text, private.staff_name(), counts);
    return counts;
end
$$;
revoke all on function public.delete_all_data(timestamp) from public, anon;
grant execute on function public.delete_all_data(timestamp) to authenticated;

create or replace function private.keep_an_administrator()
returns trigger
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
begin
    if old.role = 'admin' and (tg_op = 'DELETE' or new.role is distinct from 'admin') then
        perform pg_advisory_xact_lock(hashtext('oribel.administrators'));
        if not exists (select 1 from public.users u where u.role = 'admin' and u.id <> old.id) then
            raise exception 'the last administrator cannot be removed' using errcode = 'OR003';
        end if;
    end if;
    return case when tg_op = 'DELETE' then old else new end;
end
$$;
revoke all on function private.keep_an_administrator() from public, anon, authenticated;

select private.finish_migration(24, '0024_books_follow_up.sql');
