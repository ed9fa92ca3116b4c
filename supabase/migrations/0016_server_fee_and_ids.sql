-- Oribel: the deduction takes the project's own fee, and record ids are numbered
-- by the server so that they never collide. Apply after 0015; it can be run again.
--
-- Record ids stay milliseconds since 1970 as 13 digits (the members' app and the
-- stored rows rely on that form). They come from one sequence that is moved up
-- to the clock whenever it is behind it: nextval never hands out a number twice,
-- whichever sessions and workstations ask at once, and an id is never behind
-- one handed out before. Rows that the program inserts without an id (members,
-- ledger rows, activity, notifications) take one from the column default.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(16);
    end if;
end
$$;

create sequence if not exists private.record_ids as bigint;
revoke all on sequence private.record_ids from public, anon, authenticated;

-- Only the numbering is under the lock, held for a moment and never while
-- waiting for anything else, so no transaction can deadlock on it.
create or replace function private.next_record_id()
returns text
language plpgsql volatile security definer
set search_path = ''
as $$
declare
    lock_key constant bigint := 7306042711;
    taken bigint;
    now_ms bigint;
begin
    perform pg_advisory_lock(lock_key);
    begin
        taken := nextval('private.record_ids');
        now_ms := floor(extract(epoch from clock_timestamp()) * 1000)::bigint;
        if taken < now_ms then
            taken := setval('private.record_ids', now_ms);
        end if;
    exception when others then
        perform pg_advisory_unlock(lock_key);
        raise;
    end;
    perform pg_advisory_unlock(lock_key);
    return taken::text;
end
$$;
revoke all on function private.next_record_id() from public, anon;
grant execute on function private.next_record_id() to authenticated;

-- Never behind an id already stored (rows copied from an embedded database,
-- ids made by earlier versions of the program).
do $$
declare
    t text;
    largest bigint;
    top bigint := 0;
begin
    foreach t in array array['members', 'activity_logs', 'payments', 'balance_movements', 'donations', 'supports',
                             'expenses', 'notifications']
    loop
        execute format('select max(id::bigint) from public.%I where id ~ ''^[0-9]{13}$''', t) into largest;
        top := greatest(top, coalesce(largest, 0));
    end loop;
    if top > (select case when s.is_called then s.last_value else 0 end from private.record_ids s) then
        perform setval('private.record_ids', top);
    end if;
end
$$;

do $$
declare
    t text;
begin
    foreach t in array array['members', 'activity_logs', 'payments', 'balance_movements', 'donations', 'supports',
                             'expenses', 'notifications']
    loop
        execute format('alter table public.%I alter column id set default private.next_record_id()', t);
    end loop;
end
$$;

-- ---------------------------------------------------------------------------
-- A payment: numbered by the server. p_id stays in the signature for the
-- program's earlier versions and is ignored.
-- ---------------------------------------------------------------------------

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
declare
    member public.members%rowtype;
    stored_balance numeric;
    cash numeric := p_amount;
    from_balance numeric := 0;
    total numeric;
    written public.payments%rowtype;
    description text;
    stamp timestamp := coalesce(p_created_at, localtimestamp);
    payment_id text := private.next_record_id();
begin
    perform private.require_role(array['admin', 'editor', 'viewer']);
    if p_amount is null or p_amount < 0 or p_monthly_fee is null then
        raise exception 'invalid amount' using errcode = '22023';
    end if;
    select * into member from public.members where id = p_member_id for update;
    if not found then
        raise exception 'Member not found' using errcode = 'P0002';
    end if;
    stored_balance := member.balance;
    if p_use_balance and stored_balance > 0 and p_amount > 0 then
        if p_amount <= stored_balance then
            cash := 0;
            from_balance := p_amount;
        else
            cash := p_amount - stored_balance;
            from_balance := stored_balance;
        end if;
        update public.members
           set balance = stored_balance - from_balance, updated_at = stamp
         where id = p_member_id;
    end if;
    total := cash + from_balance;
    insert into public.payments (id, member_id, member_name, amount, remaining_amount, year, month, payment_type,
                                 used_balance, balance_used, user_id, user_name, created_at)
    values (payment_id, p_member_id, p_member_name, cash,
            case when total >= p_monthly_fee then 0 else p_monthly_fee - total end,
            p_year, p_month, case when total >= p_monthly_fee then 'full' else 'partial' end,
            from_balance > 0, from_balance, (select auth.uid())::text, p_user_name, stamp)
    returning * into written;
    if from_balance > 0 then
        perform private.add_movement(p_member_id, -from_balance, 'payment', payment_id, null, p_user_name, stamp);
    end if;

    description := 'دفع ' || p_member_name || ' مبلغ ' || private.fixed2(total) || ' درهم';
    if from_balance > 0 and cash > 0 then
        description := description || ' (' || private.fixed2(cash) || ' نقداً + ' || private.fixed2(from_balance) ||
                       ' من الرصيد)';
    elsif from_balance > 0 then
        description := description || ' (من الرصيد)';
    end if;
    insert into public.activity_logs (id, action_type, description, amount, user_id, user_name, created_at)
    values (private.next_record_id(), 'payment', description, total, (select auth.uid())::text, p_user_name, stamp);
    return to_jsonb(written);
end
$$;

-- ---------------------------------------------------------------------------
-- The month's deduction: the fee is the settings row's, read in the same
-- transaction. A client cannot charge a wrong or default fee.
-- ---------------------------------------------------------------------------

create or replace function public.deduct_monthly_fee(
    p_year integer,
    p_month integer,
    p_member_id text default null,
    p_created_at timestamp default null)
returns jsonb
language plpgsql security definer
set search_path = ''
as $$
declare
    member public.members%rowtype;
    results jsonb := '[]'::jsonb;
    new_balance numeric;
    payment_id text;
    stamp timestamp := coalesce(p_created_at, localtimestamp);
    p_fee numeric;
begin
    perform private.require_role(array['admin', 'editor']);
    -- The project's own fee, never the caller's: no row or no value reads as the
    -- program's fee of 100, as the settings screen shows it.
    select s.annual_fee into p_fee from public.settings s where s.id = 'main';
    p_fee := coalesce(p_fee, 100);
    if p_fee <= 0 or p_month is null or p_month not between 1 and 12 then
        raise exception 'invalid deduction' using errcode = '22023';
    end if;
    for member in
        select * from public.members
         where balance >= p_fee and (p_member_id is null or id = p_member_id)
         order by full_name, id
           for update
    loop
        -- The lock waited for any other deduction: read the month afresh.
        if exists (select 1 from public.payments
                    where member_id = member.id and year = p_year and month = p_month) then
            continue;
        end if;
        select balance into new_balance from public.members where id = member.id;
        if new_balance < p_fee then
            continue;
        end if;
        begin
            payment_id := private.next_record_id();
            insert into public.payments (id, member_id, member_name, amount, remaining_amount, year, month,
                                         payment_type, used_balance, balance_used, user_id, user_name, created_at)
            values (payment_id, member.id, member.full_name, 0, 0, p_year, p_month, 'full', true,
                    p_fee, null, 'النظام (اقتطاع تلقائي)', stamp);
            update public.members set balance = balance - p_fee, updated_at = stamp
             where id = member.id
            returning balance into new_balance;
            perform private.add_movement(member.id, -p_fee, 'deduction', payment_id, null,
                                         'النظام (اقتطاع تلقائي)', stamp);
            insert into public.activity_logs (id, action_type, description, amount, user_id, user_name, created_at)
            values (private.next_record_id(), 'auto_deduction',
                    'اقتطاع تلقائي لـ ' || member.full_name || ' - شهر ' || p_month || '/' || p_year || ' (' ||
                    private.fixed2(p_fee) || ' د.م من الرصيد)',
                    p_fee, null, 'النظام', stamp);
            results := results || jsonb_build_object('member_id', member.id, 'member_name', member.full_name,
                                                      'amount', p_fee, 'success', true, 'new_balance', new_balance);
        exception when others then
            -- This member's writes are undone; the others go on.
            raise warning 'deduction failed for %: % (%)', member.id, sqlerrm, sqlstate;
            results := results || jsonb_build_object('member_id', member.id, 'member_name', member.full_name,
                                                      'amount', p_fee, 'success', false, 'new_balance', null);
        end;
    end loop;
    return results;
end
$$;

revoke all on function public.deduct_monthly_fee(integer, integer, text, timestamp) from public, anon;
grant execute on function public.deduct_monthly_fee(integer, integer, text, timestamp) to authenticated;

-- The earlier signature, for the program's earlier versions: the fee they send
-- is ignored.
create or replace function public.deduct_monthly_fee(
    p_year integer,
    p_month integer,
    p_fee numeric,
    p_member_id text default null,
    p_created_at timestamp default null)
returns jsonb
language sql security definer
set search_path = ''
as $$
    select public.deduct_monthly_fee(p_year => p_year, p_month => p_month, p_member_id => p_member_id,
                                     p_created_at => p_created_at)
$$;
revoke all on function public.deduct_monthly_fee(integer, integer, numeric, text, timestamp) from public, anon;
grant execute on function public.deduct_monthly_fee(integer, integer, numeric, text, timestamp) to authenticated;
