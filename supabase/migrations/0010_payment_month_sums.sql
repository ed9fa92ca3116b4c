-- Oribel: the money received for the fees of a year, month by month, summed by
-- the database, so that the dashboard, the reports and the yearly balances do
-- not read every payment of the year to add them up. Each month's sum is
-- amount + balance_used over its rows, exact (numeric) and handed over as text.
-- Row security applies as to any read of payments (security invoker).
--
-- Apply after 0001 and 0002; it can be run again.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(10);
    end if;
end
$$;

create or replace function public.payment_month_sums(p_year integer)
returns table (month integer, received text, payments bigint)
language sql stable security invoker
set search_path = ''
as $$
    select p.month,
           round(coalesce(sum(coalesce(p.amount, 0) + coalesce(p.balance_used, 0)), 0)::numeric, 2)::text,
           count(*)
      from public.payments p
     where p.year = p_year
     group by p.month
     order by p.month
$$;
revoke all on function public.payment_month_sums(integer) from public, anon;
grant execute on function public.payment_month_sums(integer) to authenticated;
