-- Oribel: a month paid in part can be completed, and several months are paid in
-- one call. Apply after 0015 (and any file numbered below this one); it can be
-- run again.
--
-- A month whose payments add up to less than the fee takes further payments up
-- to the fee, each its own row and receipt; a month whose payments reach the fee
-- takes none, and a completion above what the month still owes is refused.
-- Refusals carry their own codes for the program to put in its own words:
--   OR001 'month already paid: <year>-<month>'
--   OR002 'amount above the rest of the month: <year>-<month> <rest>'

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(19);
    end if;
end
$$;

-- One month of one member, inside the caller's transaction: the member's row
-- must already be locked by the caller.
create or replace function private.pay_month(
    p_id text,
    p_member_id text,
    p_member_name text,
    p_year integer,
    p_month integer,
    p_amount numeric,
    p_monthly_fee numeric,
    p_use_balance boolean,
    p_user_name text,
    p_stamp timestamp)
returns jsonb
language plpgsql security definer
set search_path = ''
as $$
declare
    stored_balance numeric;
    paid numeric;
    cash numeric := p_amount;
    from_balance numeric := 0;
    total numeric;
    written public.payments%rowtype;
    description text;
begin
    select coalesce(sum(p.amount + coalesce(p.balance_used, 0)), 0) into paid
      from public.payments p
     where p.member_id = p_member_id and p.year = p_year and p.month = p_month;
    if paid > 0 and paid >= p_monthly_fee then
        raise exception 'month already paid: %-%', p_year, p_month using errcode = 'OR001';
    end if;
    if paid > 0 and p_amount > p_monthly_fee - paid then
        raise exception 'amount above the rest of the month: %-% %', p_year, p_month,
            private.fixed2(p_monthly_fee - paid) using errcode = 'OR002';
    end if;

    select m.balance into stored_balance from public.members m where m.id = p_member_id;
    if p_use_balance and stored_balance > 0 and p_amount > 0 then
        if p_amount <= stored_balance then
            cash := 0;
            from_balance := p_amount;
        else
            cash := p_amount - stored_balance;
            from_balance := stored_balance;
        end if;
        update public.members
           set balance = stored_balance - from_balance, updated_at = p_stamp
         where id = p_member_id;
    end if;
    total := paid + cash + from_balance;
    insert into public.payments (id, member_id, member_name, amount, remaining_amount, year, month, payment_type,
                                 used_balance, balance_used, user_id, user_name, created_at)
    values (coalesce(nullif(p_id, ''), private.next_record_id()), p_member_id, p_member_name, cash,
            case when total >= p_monthly_fee then 0 else p_monthly_fee - total end,
            p_year, p_month, case when total >= p_monthly_fee then 'full' else 'partial' end,
            from_balance > 0, from_balance, (select auth.uid())::text, p_user_name, p_stamp)
    returning * into written;
    if from_balance > 0 then
        perform private.add_movement(p_member_id, -from_balance, 'payment', written.id, null, p_user_name, p_stamp);
    end if;

    description := 'دفع ' || p_member_name || ' مبلغ ' || private.fixed2(cash + from_balance) || ' درهم';
    if from_balance > 0 and cash > 0 then
        description := description || ' (' || private.fixed2(cash) || ' نقداً + ' || private.fixed2(from_balance) ||
                       ' من الرصيد)';
    elsif from_balance > 0 then
        description := description || ' (من الرصيد)';
    end if;
    if paid > 0 then
        description := description || '، دفعة مكملة';
    end if;
    insert into public.activity_logs (id, action_type, description, amount, user_id, user_name, created_at)
    values (private.next_record_id(), 'payment', description, cash + from_balance, (select auth.uid())::text,
            p_user_name, p_stamp);
    return to_jsonb(written);
end
$$;
revoke all on function private.pay_month(text, text, text, integer, integer, numeric, numeric, boolean, text,
                                         timestamp) from public, anon, authenticated;

create or replace function public.record_payment(
    p_id text,
    p_member_id text,
    p_member_name text,
    p_year integer,
    p_month integer,
    p_amount numeric,
    p_monthly_fee numeric,
    p_use_balance boolean,
    p_user_name text default null,
    p_created_at timestamp default null)
returns jsonb
language plpgsql security definer
set search_path = ''
as $$
begin
    perform private.require_role(array['admin', 'editor', 'viewer']);
    if p_amount is null or p_amount < 0 or p_monthly_fee is null then
        raise exception 'invalid amount' using errcode = '22023';
    end if;
    perform 1 from public.members where id = p_member_id for update;
    if not found then
        raise exception 'Member not found' using errcode = 'P0002';
    end if;
    return private.pay_month(p_id, p_member_id, p_member_name, p_year, p_month, p_amount, p_monthly_fee,
                             p_use_balance, p_user_name, coalesce(p_created_at, localtimestamp));
end
$$;
revoke all on function public.record_payment(text, text, text, integer, integer, numeric, numeric, boolean, text,
                                             timestamp) from public, anon;
grant execute on function public.record_payment(text, text, text, integer, integer, numeric, numeric, boolean, text,
                                                timestamp) to authenticated;

-- Several months of one member in one transaction: p_months is a list of
-- {"id", "year", "month", "amount"}, paid in that order from the same balance.
-- One refused month writes nothing at all. Returns the rows written.
create or replace function public.record_payments(
    p_member_id text,
    p_member_name text,
    p_months jsonb,
    p_monthly_fee numeric,
    p_use_balance boolean,
    p_user_name text default null,
    p_created_at timestamp default null)
returns jsonb
language plpgsql security definer
set search_path = ''
as $$
declare
    item jsonb;
    amount numeric;
    written jsonb := '[]'::jsonb;
    stamp timestamp := coalesce(p_created_at, localtimestamp);
begin
    perform private.require_role(array['admin', 'editor', 'viewer']);
    if p_monthly_fee is null or p_months is null or jsonb_typeof(p_months) <> 'array'
       or jsonb_array_length(p_months) = 0 then
        raise exception 'invalid months' using errcode = '22023';
    end if;
    perform 1 from public.members where id = p_member_id for update;
    if not found then
        raise exception 'Member not found' using errcode = 'P0002';
    end if;
    for item in select value from jsonb_array_elements(p_months) loop
        amount := (item ->> 'amount')::numeric;
        if amount is null or amount < 0 or (item ->> 'year') is null
           or coalesce((item ->> 'month')::integer, 0) not between 1 and 12 then
            raise exception 'invalid amount' using errcode = '22023';
        end if;
        written := written || jsonb_build_array(private.pay_month(
            item ->> 'id', p_member_id, p_member_name, (item ->> 'year')::integer, (item ->> 'month')::integer,
            amount, p_monthly_fee, p_use_balance, p_user_name, stamp));
    end loop;
    return written;
end
$$;
revoke all on function public.record_payments(text, text, jsonb, numeric, boolean, text, timestamp) from public, anon;
grant execute on function public.record_payments(text, text, jsonb, numeric, boolean, text, timestamp)
    to authenticated;
