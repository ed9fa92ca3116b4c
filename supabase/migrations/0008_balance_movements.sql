-- Oribel: a member's balance explained line by line. Apply after 0007; it can be
-- run again.
--
-- Every change of a balance is a row of balance_movements, written by the server
-- functions in the transaction of the change itself: top-ups, payments from the
-- balance, the month's deduction, refunds when a payment is deleted, and
-- administrators' corrections. Staff read the table and never write it. A
-- project that kept balances before starts with one opening movement per member.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(8);
    end if;
end
$$;

-- The name of the signed-in staff member, as activity rows show it.
create or replace function private.staff_name()
returns text
language sql stable security definer
set search_path = ''
as $$
    select u.full_name from public.users u where u.id = (select auth.uid())
$$;
revoke all on function private.staff_name() from public, anon;

-- ---------------------------------------------------------------------------
-- The movements
-- ---------------------------------------------------------------------------

create table if not exists public.balance_movements (
    id text primary key,
    member_id text not null,
    amount numeric(14,2) not null,
    kind text not null check (kind in ('top_up', 'payment', 'deduction', 'refund', 'correction', 'opening')),
    payment_id text,
    reason text,
    user_id text,
    user_name text,
    created_at timestamp not null default localtimestamp
);
create index if not exists balance_movements_member on public.balance_movements (member_id, created_at);

alter table public.balance_movements enable row level security;
drop policy if exists "balance_movements: read" on public.balance_movements;
create policy "balance_movements: read" on public.balance_movements for select to authenticated
    using ((select private.is_staff()));
-- Only the functions below write movements; nobody signed out reads them.
revoke all on public.balance_movements from anon;
revoke insert, update, delete, truncate on public.balance_movements from authenticated;
grant select on public.balance_movements to authenticated;

create or replace function private.add_movement(
    p_member_id text, p_amount numeric, p_kind text, p_payment_id text, p_reason text, p_user_name text,
    p_created_at timestamp)
returns void
language sql security definer
set search_path = ''
as $$
    insert into public.balance_movements (id, member_id, amount, kind, payment_id, reason, user_id, user_name,
                                          created_at)
    values (private.next_record_id(), p_member_id, p_amount, p_kind, p_payment_id, p_reason,
            (select auth.uid())::text, p_user_name, p_created_at)
$$;
revoke all on function private.add_movement(text, numeric, text, text, text, text, timestamp) from public, anon;

-- Balances kept before this file: one opening movement each, once.
do $$
begin
    if not exists (select 1 from public.balance_movements) then
        insert into public.balance_movements (id, member_id, amount, kind, created_at)
        select private.next_record_id(), m.id, m.balance, 'opening', localtimestamp
          from public.members m
         where m.balance is not null and m.balance <> 0
         order by m.id;
    end if;
end
$$;

-- A member added with a balance (an import, a copy from the embedded database)
-- starts with it as an opening movement.
create or replace function private.opening_movement()
returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
    if new.balance is not null and new.balance <> 0 then
        perform private.add_movement(new.id, new.balance, 'opening', null, null, private.staff_name(),
                                     coalesce(new.created_at, localtimestamp));
    end if;
    return new;
end
$$;
drop trigger if exists opening_movement on public.members;
create trigger opening_movement
    after insert on public.members
    for each row execute function private.opening_movement();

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
    if from_balance > 0 then
        perform private.add_movement(p_member_id, -from_balance, 'payment', p_id, null, p_user_name, stamp);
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
-- The month's deduction from prepaid balances
-- ---------------------------------------------------------------------------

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
    payment_id text;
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

-- ---------------------------------------------------------------------------
-- A balance top-up
-- ---------------------------------------------------------------------------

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
    perform private.add_movement(p_member_id, p_amount, 'top_up', null, null, p_user_name, stamp);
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

-- Administrators only. The member is locked before the payment is removed, so a
-- payment recorded meanwhile reads the balance with the refund in it. Takes the
-- time of the deletion as the other money functions do.
drop function if exists public.delete_payment(text);
create or replace function public.delete_payment(p_id text, p_created_at timestamp default null)
returns jsonb
language plpgsql security definer
set search_path = ''
as $$
declare
    target_member text;
    member public.members%rowtype;
    removed public.payments%rowtype;
    refund numeric := 0;
    description text;
    stamp timestamp := coalesce(p_created_at, localtimestamp);
begin
    perform private.require_role(array['admin']);
    select p.member_id into target_member from public.payments p where p.id = p_id;
    if not found then
        raise exception 'Payment not found' using errcode = 'P0002';
    end if;
    select * into member from public.members where id = target_member for update;
    delete from public.payments where id = p_id returning * into removed;
    if not found then
        raise exception 'Payment not found' using errcode = 'P0002';
    end if;
    -- A payment of a member deleted since has nobody to give the balance back to.
    if member.id is not null then
        refund := coalesce(removed.balance_used, 0);
    end if;
    if refund > 0 then
        update public.members set balance = balance + refund, updated_at = stamp where id = member.id;
        perform private.add_movement(member.id, refund, 'refund', removed.id, null, private.staff_name(), stamp);
    end if;
    description := 'حذف دفعة ' || coalesce(member.full_name, removed.member_name, '') || ' لشهر ' ||
                   removed.month || '/' || removed.year;
    if refund > 0 then
        description := description || ' وإرجاع ' || private.fixed2(refund) || ' د.م إلى الرصيد';
    end if;
    insert into public.activity_logs (id, action_type, description, amount, user_id, user_name, created_at)
    values (private.next_record_id(), 'payment_delete', description,
            removed.amount + coalesce(removed.balance_used, 0), (select auth.uid())::text, private.staff_name(),
            stamp);
    return to_jsonb(removed);
end
$$;

revoke all on function public.delete_payment(text, timestamp) from public, anon;
grant execute on function public.delete_payment(text, timestamp) to authenticated;

-- ---------------------------------------------------------------------------
-- A correction
-- ---------------------------------------------------------------------------

-- Administrators only: adds a signed amount to the balance as stored, with the
-- reason, never below zero; returns the new balance.
create or replace function public.correct_balance(
    p_member_id text,
    p_amount numeric,
    p_reason text,
    p_created_at timestamp default null)
returns numeric
language plpgsql security definer
set search_path = ''
as $$
declare
    member public.members%rowtype;
    reason text := btrim(coalesce(p_reason, ''));
    new_balance numeric;
    stamp timestamp := coalesce(p_created_at, localtimestamp);
begin
    perform private.require_role(array['admin']);
    if reason = '' then
        raise exception 'a correction needs a reason' using errcode = '22023';
    end if;
    if p_amount is null or round(p_amount, 2) = 0 then
        raise exception 'a correction needs an amount' using errcode = '22023';
    end if;
    select * into member from public.members where id = p_member_id for update;
    if not found then
        raise exception 'Member not found' using errcode = 'P0002';
    end if;
    new_balance := member.balance + round(p_amount, 2);
    if new_balance < 0 then
        raise exception 'the balance would fall below zero' using errcode = '22003';
    end if;
    update public.members set balance = new_balance, updated_at = stamp where id = p_member_id;
    perform private.add_movement(p_member_id, round(p_amount, 2), 'correction', null, reason, private.staff_name(),
                                 stamp);
    insert into public.activity_logs (id, action_type, description, amount, user_id, user_name, created_at)
    values (private.next_record_id(), 'balance_correction',
            'تصحيح رصيد ' || member.full_name || ': ' || case when p_amount > 0 then '+' else '' end ||
            private.fixed2(p_amount) || ' د.م (' || reason || ')',
            round(p_amount, 2), (select auth.uid())::text, private.staff_name(), stamp);
    return new_balance;
end
$$;

revoke all on function public.correct_balance(text, numeric, text, timestamp) from public, anon;
grant execute on function public.correct_balance(text, numeric, text, timestamp) to authenticated;
