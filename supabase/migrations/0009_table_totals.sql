-- Oribel: row counts and money sums of every table, for an administrator, so
-- that `oribel-cli copy-to-hosted` can check a project is empty before copying
-- the embedded database into it and compare both sides afterwards without
-- reading every row back. Sums are exact (numeric) and handed over as text.
--
-- Apply after 0001 (and 0002); it can be run again.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(9);
    end if;
end
$$;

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
