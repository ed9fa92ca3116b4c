-- Oribel: money moves as one server transaction, settings before sign-in,
-- least privilege. Apply after 0001 (and 0002); it can be run again.
--
-- Recording a payment, the month's deduction, a balance top-up and deleting a
-- payment are functions: each checks the caller's role, reads the balance as
-- stored under a row lock, and writes the payment, the balance and the activity
-- row together or raises and writes nothing. Clients never compensate.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(3);
    end if;
end
$$;

-- ---------------------------------------------------------------------------
-- Helpers
-- ---------------------------------------------------------------------------

-- Record ids as the program makes them: milliseconds since 1970, never the same
-- twice within one transaction.
create or replace function private.next_record_id()
returns text
language plpgsql
set search_path = ''
as $$
declare
    last_id bigint := coalesce(nullif(current_setting('oribel.last_record_id', true), '')::bigint, 0);
    next_id bigint := greatest(floor(extract(epoch from clock_timestamp()) * 1000)::bigint, last_id + 1);
begin
    perform set_config('oribel.last_record_id', next_id::text, true);
    return next_id::text;
end
$$;

-- The program's number forms: "250.75" (two decimals) and "50.0" / "50.5".
create or replace function private.fixed2(value numeric)
returns text
language sql immutable
set search_path = ''
as $$
    select to_char(round(value, 2), 'FM999999999999990.00')
$$;

create or replace function private.short_number(value numeric)
returns text
language sql immutable
set search_path = ''
as $$
    select case when value = trunc(value) then trunc(value)::text || '.0' else trim_scale(value)::text end
$$;

create or replace function private.require_role(allowed text[])
returns void
language plpgsql stable security definer
set search_path = ''
as $$
begin
    if coalesce(private.user_role() = any (allowed), false) is false then
        raise exception 'permission denied for this operation' using errcode = '42501';
    end if;
end
$$;

revoke all on function private.next_record_id(), private.fixed2(numeric), private.short_number(numeric),
    private.require_role(text[]) from public, anon;

-- ---------------------------------------------------------------------------
-- A payment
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
    values (p_id, p_member_id, p_member_name, cash,
            case when total >= p_monthly_fee then 0 else p_monthly_fee - total end,
            p_year, p_month, case when total >= p_monthly_fee then 'full' else 'partial' end,
            from_balance > 0, from_balance, (select auth.uid())::text, p_user_name, stamp)
    returning * into written;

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
-- The month's deduction from prepaid balances
-- ---------------------------------------------------------------------------

-- Every member (or the one given) whose balance covers the fee and who has no
-- payment for that month yet, in name order; one result per member charged or
-- failed: {member_id, member_name, amount, success, new_balance}. Members are
-- locked before the month is checked, so two workstations deducting at once
-- charge each member once. Like a top-up, it moves balances: editors and
-- administrators only.
create or replace function public.deduct_monthly_fee(
    p_year integer,
    p_month integer,
    p_fee numeric,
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
    stamp timestamp := coalesce(p_created_at, localtimestamp);
begin
    perform private.require_role(array['admin', 'editor']);
    if p_fee is null or p_fee <= 0 or p_month not between 1 and 12 then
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
            insert into public.payments (id, member_id, member_name, amount, remaining_amount, year, month,
                                         payment_type, used_balance, balance_used, user_id, user_name, created_at)
            values (private.next_record_id(), member.id, member.full_name, 0, 0, p_year, p_month, 'full', true,
                    p_fee, null, 'النظام (اقتطاع تلقائي)', stamp);
            update public.members set balance = balance - p_fee, updated_at = stamp
             where id = member.id
            returning balance into new_balance;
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

-- ---------------------------------------------------------------------------
-- A balance top-up
-- ---------------------------------------------------------------------------

-- Adds to the balance as stored and logs it; returns the member as it was before.
create or replace function public.top_up_balance(
    p_member_id text,
    p_amount numeric,
    p_user_name text default null,
    p_created_at timestamp default null)
returns jsonb
language plpgsql security definer
set search_path = ''
as $$
declare
    member public.members%rowtype;
    stamp timestamp := coalesce(p_created_at, localtimestamp);
begin
    perform private.require_role(array['admin', 'editor']);
    if p_amount is null or p_amount <= 0 then
        raise exception 'invalid amount' using errcode = '22023';
    end if;
    select * into member from public.members where id = p_member_id for update;
    if not found then
        raise exception 'Member not found' using errcode = 'P0002';
    end if;
    update public.members set balance = balance + p_amount, updated_at = stamp where id = p_member_id;
    insert into public.activity_logs (id, action_type, description, amount, user_id, user_name, created_at)
    values (private.next_record_id(), 'balance_add',
            'إضافة رصيد لـ ' || member.full_name || ': ' || private.short_number(p_amount) || ' درهم',
            p_amount, (select auth.uid())::text, p_user_name, stamp);
    return to_jsonb(member);
end
$$;

-- ---------------------------------------------------------------------------
-- Deleting a payment
-- ---------------------------------------------------------------------------

-- Administrators only; the balance the payment used is not given back.
create or replace function public.delete_payment(p_id text)
returns jsonb
language plpgsql security definer
set search_path = ''
as $$
declare
    removed public.payments%rowtype;
begin
    perform private.require_role(array['admin']);
    delete from public.payments where id = p_id returning * into removed;
    if not found then
        raise exception 'Payment not found' using errcode = 'P0002';
    end if;
    return to_jsonb(removed);
end
$$;

revoke all on function public.record_payment(text, text, text, integer, integer, numeric, numeric, boolean, text,
                                             timestamp) from public, anon;
revoke all on function public.deduct_monthly_fee(integer, integer, numeric, text, timestamp) from public, anon;
revoke all on function public.top_up_balance(text, numeric, text, timestamp) from public, anon;
revoke all on function public.delete_payment(text) from public, anon;
grant execute on function public.record_payment(text, text, text, integer, integer, numeric, numeric, boolean, text,
                                                timestamp) to authenticated;
grant execute on function public.deduct_monthly_fee(integer, integer, numeric, text, timestamp) to authenticated;
grant execute on function public.top_up_balance(text, numeric, text, timestamp) to authenticated;
grant execute on function public.delete_payment(text) to authenticated;

-- ---------------------------------------------------------------------------
-- What the splash and the login screen show before sign-in
-- ---------------------------------------------------------------------------

create or replace function public.public_settings()
returns table (association_name text, logo_url text, primary_color bigint, secondary_color bigint,
               accent_color bigint)
language sql stable security definer
set search_path = ''
as $$
    select s.association_name, s.logo_url, s.primary_color, s.secondary_color, s.accent_color
      from public.settings s
     where s.id = 'main'
$$;
revoke all on function public.public_settings() from public;
grant execute on function public.public_settings() to anon, authenticated;

-- ---------------------------------------------------------------------------
-- Least privilege
-- ---------------------------------------------------------------------------

-- Staff profiles (with their e-mail addresses): one's own, and everyone's for
-- administrators.
drop policy if exists "users: read" on public.users;
create policy "users: read" on public.users for select to authenticated
    using (id = (select auth.uid()) or (select private.is_admin()));

-- One app account per member. A project that already holds several is told which
-- members, and nothing is deleted.
do $$
declare
    duplicates text;
begin
    if not exists (select 1 from pg_constraint
                    where conrelid = 'public.member_accounts'::regclass
                      and conname = 'member_accounts_member_id_key') then
        select string_agg(format('%s (%s accounts)', member_id, n), ', ' order by member_id)
          into duplicates
          from (select member_id, count(*) as n from public.member_accounts group by member_id
                having count(*) > 1) d;
        if duplicates is not null then
            raise exception 'member_accounts holds several accounts for one member: %', duplicates
                using hint = 'Keep one account per member, then run this migration again.';
        end if;
        alter table public.member_accounts
            add constraint member_accounts_member_id_key unique (member_id);
    end if;
end
$$;
