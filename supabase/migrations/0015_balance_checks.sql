-- Oribel: the payment screen's "paid" marks and the dashboard's low-balance
-- alerts in one request each, instead of one request per member.
--
-- Both are security invoker: row security applies as to any read of members
-- and payments, so they answer exactly what the caller could read row by row.
-- Each answers one JSON array of member ids (a single value, so the project's
-- row cap does not cut it). Without them the program asks member by member.
--
-- Apply after 0001; it can be run again.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(15);
    end if;
end
$$;

-- Members with a balance above zero who have a payment row for the month,
-- whatever its amount or kind.
create or replace function public.paid_members_with_balance(p_year integer, p_month integer)
returns jsonb
language sql stable security invoker
set search_path = ''
as $$
    select coalesce(jsonb_agg(m.id), '[]'::jsonb)
      from public.members m
     where m.balance > 0
       and exists (select 1 from public.payments p
                    where p.member_id = m.id and p.year = p_year and p.month = p_month)
$$;
revoke all on function public.paid_members_with_balance(integer, integer) from public, anon;
grant execute on function public.paid_members_with_balance(integer, integer) to authenticated;

-- Members whose balance is zero or below and who once paid from a balance.
create or replace function public.depleted_members()
returns jsonb
language sql stable security invoker
set search_path = ''
as $$
    select coalesce(jsonb_agg(m.id), '[]'::jsonb)
      from public.members m
     where coalesce(m.balance, 0) <= 0
       and exists (select 1 from public.payments p
                    where p.member_id = m.id and p.used_balance = true and p.balance_used > 0)
$$;
revoke all on function public.depleted_members() from public, anon;
grant execute on function public.depleted_members() to authenticated;
