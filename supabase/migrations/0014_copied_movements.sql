-- Oribel: a balance's history travels with it when an embedded database is
-- copied into a hosted project. Apply after 0011 (and 0009); it can be run again.
--
-- `oribel-cli copy-to-hosted` sends each member's movements before the member
-- itself, so the member arrives with its history instead of one opening
-- movement. Deleting all data takes the movements of the deleted members along.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(14);
    end if;
end
$$;

-- A member inserted with a balance starts with an opening movement, unless its
-- history is already there.
create or replace function private.opening_movement()
returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
    if new.balance is not null and new.balance <> 0
       and not exists (select 1 from public.balance_movements m where m.member_id = new.id) then
        perform private.add_movement(new.id, new.balance, 'opening', null, null, private.staff_name(),
                                     coalesce(new.created_at, localtimestamp));
    end if;
    return new;
end
$$;

-- Movements as the embedded database stored them, ids and dates kept. Only for
-- members not in the project yet, so the history of a member already here can
-- never be rewritten; the whole batch is written or none of it.
create or replace function public.copy_balance_movements(p_rows jsonb)
returns integer
language plpgsql security definer
set search_path = ''
as $$
declare
    written integer;
begin
    if not private.is_admin() then
        raise exception 'only administrators may copy balance movements' using errcode = '42501';
    end if;
    if jsonb_typeof(p_rows) is distinct from 'array' then
        raise exception 'p_rows must be an array' using errcode = '22023';
    end if;
    if exists (select 1
                 from jsonb_array_elements(p_rows) r
                 join public.members m on m.id = r->>'member_id') then
        raise exception 'movements are copied only for members not in the project yet' using errcode = '23505';
    end if;
    insert into public.balance_movements (id, member_id, amount, kind, payment_id, reason, user_id, user_name,
                                          created_at)
    select r->>'id', r->>'member_id', (r->>'amount')::numeric(14, 2), r->>'kind', r->>'payment_id',
           r->>'reason', r->>'user_id', r->>'user_name', coalesce((r->>'created_at')::timestamp, localtimestamp)
      from jsonb_array_elements(p_rows) r;
    get diagnostics written = row_count;
    return written;
end
$$;
revoke all on function public.copy_balance_movements(jsonb) from public, anon;
grant execute on function public.copy_balance_movements(jsonb) to authenticated;

-- Deleting all data removes the movements of members no longer in the project;
-- the history of a member still here is never deleted.
drop policy if exists "balance_movements: administrators delete" on public.balance_movements;
revoke delete on public.balance_movements from authenticated;
create or replace function public.delete_orphan_movements()
returns integer
language plpgsql security definer
set search_path = ''
as $$
declare
    removed integer;
begin
    if not private.is_admin() then
        raise exception 'only administrators may delete balance movements' using errcode = '42501';
    end if;
    delete from public.balance_movements b
     where not exists (select 1 from public.members m where m.id = b.member_id);
    get diagnostics removed = row_count;
    return removed;
end
$$;
revoke all on function public.delete_orphan_movements() from public, anon;
grant execute on function public.delete_orphan_movements() to authenticated;

-- The totals now count the movements, so a copy can compare them.
create or replace function public.table_totals()
returns jsonb
language plpgsql stable security definer
set search_path = ''
as $$
declare
    spec record;
    sums text;
    totals jsonb;
    result jsonb := '{}'::jsonb;
begin
    if not private.is_admin() then
        raise exception 'only administrators may read table totals' using errcode = '42501';
    end if;
    for spec in
        select *
          from (values ('settings', array['annual_fee']),
                       ('members', array['balance']),
                       ('payments', array['amount', 'remaining_amount', 'balance_used']),
                       ('balance_movements', array['amount']),
                       ('donations', array['amount']),
                       ('supports', array['amount']),
                       ('expenses', array['amount']),
                       ('yearly_balances', array['total_income', 'total_expenses', 'net_balance',
                                                 'closing_balance']),
                       ('activity_logs', array['amount']),
                       ('member_accounts', array[]::text[]),
                       ('notifications', array[]::text[]),
                       ('conversations', array[]::text[]),
                       ('messages', array[]::text[]),
                       ('group_messages', array[]::text[]),
                       ('member_last_read', array[]::text[])) as t(table_name, money_columns)
    loop
        select coalesce(string_agg(format('%L, round(coalesce(sum(%I), 0)::numeric, 2)::text', c, c), ', '), '')
          into sums
          from unnest(spec.money_columns) as c;
        execute format('select jsonb_build_object(''rows'', count(*), ''sums'', jsonb_build_object(%s)) '
                       'from public.%I', sums, spec.table_name)
           into totals;
        result := result || jsonb_build_object(spec.table_name, totals);
    end loop;
    return result;
end
$$;
revoke all on function public.table_totals() from public, anon;
grant execute on function public.table_totals() to authenticated;
