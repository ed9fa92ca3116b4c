-- Oribel: the books trust no client. Apply after 0022; it can be run again.
--
-- Staff write the money tables only through the server's functions: payments,
-- balances, yearly balances, activity rows, balance movements and receipt
-- counters lose their direct INSERT/UPDATE/DELETE. Edits and deletions of
-- members, donations, supports and expenses, the yearly balance refresh,
-- "delete all data" and the copy into an empty project are functions that check
-- the role and write their activity row (who from the session, the values before
-- and after). Amounts are checked where they enter: finite (NaN is greater than
-- every number in PostgreSQL, so bounds refuse it), at most two decimals
-- (refused, never rounded), at most a billion; fees positive, months 1-12,
-- years 2000-2100, balances never below zero. Receipt numbers are bigint and
-- come from the counter only. Every security definer function searches
-- pg_catalog first and pg_temp last. The first account becomes administrator
-- once per project, and the last administrator stays one. A deleted member's id
-- never adopts its old movements. The members' app sign-in also counts failures
-- per client, and the push id shares the address's count.

select private.begin_migration(23);

-- ---------------------------------------------------------------------------
-- Values
-- ---------------------------------------------------------------------------

-- Amounts travel as JSON numbers written from binary doubles (40.01 arrives as
-- 40.009999999999998): what lies within a millionth of a cent's value is that
-- value; anything further from it has a third decimal and is refused.
create or replace function private.has_cents_only(p_value numeric)
returns boolean
language sql immutable
set search_path = pg_catalog, pg_temp
as $$
    select abs(p_value - round(p_value, 2)) <= 0.000001
$$;
revoke all on function private.has_cents_only(numeric) from public, anon;
grant execute on function private.has_cents_only(numeric) to authenticated;

-- An amount as the program may store it (to the cent), or an error naming it.
-- Bounds refuse NaN and the infinities as well.
create or replace function private.checked_amount(p_value numeric, p_what text, p_zero_allowed boolean default false,
                                                  p_negative_allowed boolean default false)
returns numeric
language plpgsql immutable
set search_path = pg_catalog, pg_temp
as $$
begin
    if p_value is null
       or not (p_value between -1000000000 and 1000000000)
       or not private.has_cents_only(p_value)
       or (round(p_value, 2) < 0 and not p_negative_allowed)
       or (round(p_value, 2) = 0 and not p_zero_allowed) then
        raise exception 'invalid amount for %: %', p_what, coalesce(p_value::text, 'null') using errcode = '22023';
    end if;
    return round(p_value, 2);
end
$$;

create or replace function private.checked_year(p_year integer)
returns integer
language plpgsql immutable
set search_path = pg_catalog, pg_temp
as $$
begin
    if p_year is null or p_year not between 2000 and 2100 then
        raise exception 'invalid year: %', coalesce(p_year::text, 'null') using errcode = '22023';
    end if;
    return p_year;
end
$$;
revoke all on function private.checked_amount(numeric, text, boolean, boolean), private.checked_year(integer)
    from public, anon, authenticated;

-- Donations, supports and expenses are still added directly: their amounts keep
-- what the request said, so that a third decimal is refused instead of rounded.
do $$
declare
    t text;
begin
    foreach t in array array['donations', 'supports', 'expenses'] loop
        if (select numeric_precision from information_schema.columns
             where table_schema = 'public' and table_name = t and column_name = 'amount') is not null then
            execute format('alter table public.%I alter column amount type numeric', t);
        end if;
    end loop;
end
$$;

-- Checks on the tables, for whatever writes them. NOT VALID: rows stored before
-- stay as they are (they are the association's history); every new or changed
-- row is checked.
do $$
declare
    c record;
begin
    for c in
        select *
          from (values
            ('members', 'members_balance_checked', 'check (balance >= 0 and balance <= 1000000000)'),
            ('payments', 'payments_amounts_checked',
             'check (amount between 0 and 1000000000 and coalesce(balance_used, 0) between 0 and 1000000000 '
             'and coalesce(remaining_amount, 0) between 0 and 1000000000)'),
            ('payments', 'payments_year_checked', 'check (year between 2000 and 2100)'),
            ('balance_movements', 'balance_movements_amount_checked',
             'check (amount between -1000000000 and 1000000000)'),
            ('donations', 'donations_amount_checked',
             'check (amount > 0 and amount <= 1000000000 and amount = round(amount, 2))'),
            ('supports', 'supports_amount_checked',
             'check (amount > 0 and amount <= 1000000000 and amount = round(amount, 2))'),
            ('expenses', 'expenses_amount_checked',
             'check (amount > 0 and amount <= 1000000000 and amount = round(amount, 2))'),
            ('donations', 'donations_date_checked', 'check (date between ''2000-01-01'' and ''2100-12-31'')'),
            ('supports', 'supports_date_checked', 'check (date between ''2000-01-01'' and ''2100-12-31'')'),
            ('expenses', 'expenses_date_checked', 'check (date between ''2000-01-01'' and ''2100-12-31'')'),
            ('yearly_balances', 'yearly_balances_checked',
             'check (year between 2000 and 2100 and total_income between -1000000000000 and 1000000000000 '
             'and total_expenses between -1000000000000 and 1000000000000 '
             'and net_balance between -1000000000000 and 1000000000000 '
             'and closing_balance between -1000000000000 and 1000000000000)'),
            ('settings', 'settings_fee_checked', 'check (annual_fee is null or (annual_fee > 0 and annual_fee <= 1000000000))'),
            ('activity_logs', 'activity_logs_amount_checked',
             'check (amount is null or amount between -1000000000 and 1000000000)')
          ) as t(table_name, constraint_name, definition)
    loop
        if not exists (select 1 from pg_constraint
                        where conrelid = format('public.%I', c.table_name)::regclass
                          and conname = c.constraint_name) then
            execute format('alter table public.%I add constraint %I %s not valid', c.table_name,
                           c.constraint_name, c.definition);
        end if;
    end loop;
end
$$;

-- ---------------------------------------------------------------------------
-- Who writes what
-- ---------------------------------------------------------------------------

revoke insert, update, delete on public.payments, public.yearly_balances, public.activity_logs,
    public.balance_movements, public.receipt_counters from authenticated;
revoke update, delete on public.members, public.donations, public.supports, public.expenses from authenticated;
drop policy if exists "payments: add" on public.payments;
drop policy if exists "payments: change" on public.payments;
drop policy if exists "payments: delete" on public.payments;
drop policy if exists "activity_logs: add" on public.activity_logs;
drop policy if exists "activity_logs: delete" on public.activity_logs;
drop policy if exists "yearly_balances: add" on public.yearly_balances;
drop policy if exists "yearly_balances: change" on public.yearly_balances;
drop policy if exists "yearly_balances: delete" on public.yearly_balances;
drop policy if exists "members: change" on public.members;
drop policy if exists "members: delete" on public.members;
do $$
declare
    t text;
begin
    foreach t in array array['donations', 'supports', 'expenses'] loop
        execute format('drop policy if exists "%s: change" on public.%I', t, t);
        execute format('drop policy if exists "%s: delete" on public.%I', t, t);
    end loop;
end
$$;

-- Nobody outside the database's owner empties a table, hangs a trigger on it or
-- points a foreign key at it (TRUNCATE ignores row security).
do $$
declare
    t record;
begin
    for t in select n.nspname, c.relname
               from pg_class c join pg_namespace n on n.oid = c.relnamespace
              where n.nspname in ('public', 'private') and c.relkind in ('r', 'p')
    loop
        execute format('revoke truncate, trigger, references on %I.%I from public, anon, authenticated',
                       t.nspname, t.relname);
    end loop;
end
$$;
alter default privileges in schema public revoke truncate, trigger, references on tables from anon, authenticated;

-- A request, as opposed to a server function running as the owner. Only
-- meaningful in triggers that run as the caller (not security definer).
create or replace function private.from_request()
returns boolean
language sql stable
set search_path = pg_catalog, pg_temp
as $$
    select current_user in ('anon', 'authenticated')
$$;

-- Donations, supports and expenses: who and when are the server's, and the
-- amount is stored to the cent as given.
create or replace function private.stamp_ledger_entry()
returns trigger
language plpgsql
set search_path = pg_catalog, pg_temp
as $$
begin
    if new.amount is null or not private.has_cents_only(new.amount) then
        raise exception 'invalid amount: %', new.amount using errcode = '22023';
    end if;
    new.amount := round(new.amount, 2);
    if tg_op = 'INSERT' and private.from_request() then
        new.user_id := (select auth.uid())::text;
        new.user_name := private.staff_name();
        new.created_at := localtimestamp;
    end if;
    return new;
end
$$;
revoke all on function private.stamp_ledger_entry() from public, anon, authenticated;
do $$
declare
    t text;
begin
    foreach t in array array['donations', 'supports', 'expenses'] loop
        execute format('drop trigger if exists %I on public.%I', t || '_stamp', t);
        execute format('create trigger %I before insert or update on public.%I '
                       'for each row execute function private.stamp_ledger_entry()', t || '_stamp', t);
    end loop;
end
$$;

-- A member added by a request starts with nothing: balances move only through
-- the functions, each with its movement.
create or replace function private.guard_member_insert()
returns trigger
language plpgsql
set search_path = pg_catalog, pg_temp
as $$
begin
    if private.from_request() and coalesce(new.balance, 0) <> 0 then
        raise exception 'a member is added with a zero balance' using errcode = '42501';
    end if;
    -- Ids are the server's and never repeat; an id given back by a caller must
    -- not take over the movements of the member who had it.
    if private.orphan_movements_of(new.id) then
        raise exception 'the id % belonged to a deleted member', new.id using errcode = '23505';
    end if;
    return new;
end
$$;

create table if not exists private.deleted_members (
    id text primary key,
    deleted_at timestamptz not null default now()
);
alter table private.deleted_members enable row level security;
revoke all on private.deleted_members from public, anon, authenticated;

create or replace function private.orphan_movements_of(p_member_id text)
returns boolean
language sql stable security definer
set search_path = pg_catalog, pg_temp
as $$
    select exists (select 1 from private.deleted_members d where d.id = p_member_id)
       and exists (select 1 from public.balance_movements b where b.member_id = p_member_id)
$$;
revoke all on function private.orphan_movements_of(text) from public, anon;
grant execute on function private.orphan_movements_of(text) to authenticated;

create or replace function private.remember_deleted_member()
returns trigger
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
begin
    insert into private.deleted_members (id) values (old.id) on conflict (id) do nothing;
    return old;
end
$$;
revoke all on function private.guard_member_insert(), private.remember_deleted_member()
    from public, anon, authenticated;
drop trigger if exists guard_member_insert on public.members;
create trigger guard_member_insert before insert on public.members
    for each row execute function private.guard_member_insert();
drop trigger if exists remember_deleted_member on public.members;
create trigger remember_deleted_member after delete on public.members
    for each row execute function private.remember_deleted_member();

-- ---------------------------------------------------------------------------
-- Receipt numbers: bigint, from the counter only, never edited
-- ---------------------------------------------------------------------------

do $$
begin
    if (select data_type from information_schema.columns
         where table_schema = 'public' and table_name = 'payments' and column_name = 'receipt_number') = 'integer' then
        drop index if exists public.payments_receipt_number_per_year;
        alter table public.payments alter column receipt_number type bigint;
        create unique index payments_receipt_number_per_year
            on public.payments ((extract(year from created_at)::integer), receipt_number);
    end if;
    if (select data_type from information_schema.columns
         where table_schema = 'public' and table_name = 'receipt_counters' and column_name = 'last_number')
       = 'integer' then
        alter table public.receipt_counters alter column last_number type bigint;
        alter table public.receipt_counters alter column year type integer;
    end if;
end
$$;

-- Only the copy into an empty project brings numbers of its own (it runs as
-- the owner); a number in a request is refused.
create or replace function private.assign_receipt_number()
returns trigger
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    receipt_year integer := extract(year from coalesce(new.created_at, localtimestamp))::integer;
begin
    if new.receipt_number is not null then
        if current_setting('oribel.copying', true) is distinct from 'on' then
            raise exception 'receipt numbers come from the counter' using errcode = '42501';
        end if;
        if new.receipt_number <= 0 then
            raise exception 'invalid receipt number %', new.receipt_number using errcode = '22023';
        end if;
        insert into public.receipt_counters as c (year, last_number)
        values (receipt_year, new.receipt_number)
        on conflict (year) do update set last_number = greatest(c.last_number, excluded.last_number);
        return new;
    end if;
    insert into public.receipt_counters as c (year, last_number)
    values (receipt_year, 1)
    on conflict (year) do update set last_number = c.last_number + 1
    returning c.last_number into new.receipt_number;
    return new;
end
$$;
revoke all on function private.assign_receipt_number() from public, anon, authenticated;

create or replace function private.keep_receipt_number()
returns trigger
language plpgsql
set search_path = pg_catalog, pg_temp
as $$
begin
    if old.receipt_number is not null and new.receipt_number is distinct from old.receipt_number then
        raise exception 'a receipt number is never changed' using errcode = '42501';
    end if;
    return new;
end
$$;
revoke all on function private.keep_receipt_number() from public, anon, authenticated;
drop trigger if exists payments_keep_receipt_number on public.payments;
create trigger payments_keep_receipt_number before update on public.payments
    for each row execute function private.keep_receipt_number();

-- ---------------------------------------------------------------------------
-- Activity rows
-- ---------------------------------------------------------------------------

alter table public.activity_logs add column if not exists before jsonb;
alter table public.activity_logs add column if not exists after jsonb;

create or replace function private.write_activity(p_action_type text, p_description text, p_amount numeric,
                                                  p_created_at timestamp, p_before jsonb default null,
                                                  p_after jsonb default null)
returns void
language sql security definer
set search_path = pg_catalog, pg_temp
as $$
    insert into public.activity_logs (id, action_type, description, amount, user_id, user_name, created_at,
                                      before, after)
    values (private.next_record_id(), p_action_type, p_description, p_amount, (select auth.uid())::text,
            private.staff_name(), coalesce(p_created_at, localtimestamp), p_before, p_after)
$$;
revoke all on function private.write_activity(text, text, numeric, timestamp, jsonb, jsonb)
    from public, anon, authenticated;

-- The program's own activity rows (a member added, a reminder round, ...): who
-- is the session's user, never the request's.
create or replace function public.log_activity(p_action_type text, p_description text,
                                               p_amount numeric default null,
                                               p_created_at timestamp default null)
returns void
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
begin
    perform private.require_role(array['admin', 'editor', 'viewer']);
    if coalesce(btrim(p_action_type), '') = '' or coalesce(btrim(p_description), '') = '' then
        raise exception 'an activity needs a type and a description' using errcode = '22023';
    end if;
    if p_amount is not null then
        p_amount := private.checked_amount(p_amount, 'activity', true, true);
    end if;
    perform private.write_activity(p_action_type, p_description, p_amount, p_created_at);
end
$$;
revoke all on function public.log_activity(text, text, numeric, timestamp) from public, anon;
grant execute on function public.log_activity(text, text, numeric, timestamp) to authenticated;

-- ---------------------------------------------------------------------------
-- Payments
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
set search_path = pg_catalog, pg_temp
as $$
declare
    member_name text;
begin
    perform private.require_role(array['admin', 'editor', 'viewer']);
    p_amount := private.checked_amount(p_amount, 'payment', true);
    p_monthly_fee := private.checked_amount(p_monthly_fee, 'fee');
    perform private.checked_year(p_year);
    if p_month is null or p_month not between 1 and 12 then
        raise exception 'invalid month' using errcode = '22023';
    end if;
    select m.full_name into member_name from public.members m where m.id = p_member_id for update;
    if not found then
        raise exception 'Member not found' using errcode = 'P0002';
    end if;
    -- The id, the member's name and the user's are the server's; p_id, p_member_name
    -- and p_user_name stay for earlier programs.
    return private.pay_month(null, p_member_id, member_name, p_year, p_month, p_amount, p_monthly_fee,
                             coalesce(p_use_balance, false), private.staff_name(),
                             coalesce(p_created_at, localtimestamp));
end
$$;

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
set search_path = pg_catalog, pg_temp
as $$
declare
    item jsonb;
    amount numeric;
    month integer;
    member_name text;
    written jsonb := '[]'::jsonb;
    stamp timestamp := coalesce(p_created_at, localtimestamp);
begin
    perform private.require_role(array['admin', 'editor', 'viewer']);
    p_monthly_fee := private.checked_amount(p_monthly_fee, 'fee');
    if p_months is null or jsonb_typeof(p_months) <> 'array' or jsonb_array_length(p_months) = 0 then
        raise exception 'invalid months' using errcode = '22023';
    end if;
    select m.full_name into member_name from public.members m where m.id = p_member_id for update;
    if not found then
        raise exception 'Member not found' using errcode = 'P0002';
    end if;
    for item in select value from jsonb_array_elements(p_months) loop
        if jsonb_typeof(item) <> 'object' or jsonb_typeof(item -> 'amount') is distinct from 'number'
           or jsonb_typeof(item -> 'year') is distinct from 'number'
           or jsonb_typeof(item -> 'month') is distinct from 'number' then
            raise exception 'invalid month entry' using errcode = '22023';
        end if;
        amount := private.checked_amount((item ->> 'amount')::numeric, 'payment', true);
        month := (item ->> 'month')::integer;
        if month not between 1 and 12 then
            raise exception 'invalid month' using errcode = '22023';
        end if;
        written := written || jsonb_build_array(private.pay_month(
            null, p_member_id, member_name, private.checked_year((item ->> 'year')::integer), month, amount,
            p_monthly_fee, coalesce(p_use_balance, false), private.staff_name(), stamp));
    end loop;
    return written;
end
$$;

-- Administrators only. What the payment took from the balance is what its
-- movements say, never the row's own column; the member is locked first.
create or replace function public.delete_payment(p_id text, p_created_at timestamp default null)
returns jsonb
language plpgsql security definer
set search_path = pg_catalog, pg_temp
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
        select greatest(-coalesce(sum(b.amount), 0), 0) into refund
          from public.balance_movements b
         where b.payment_id = removed.id and b.member_id = member.id
           and b.kind in ('payment', 'deduction', 'refund');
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
    perform private.write_activity('payment_delete', description,
                                   removed.amount + coalesce(removed.balance_used, 0), stamp, to_jsonb(removed),
                                   null);
    return to_jsonb(removed);
end
$$;

-- ---------------------------------------------------------------------------
-- Balances
-- ---------------------------------------------------------------------------

create or replace function public.top_up_balance(
    p_member_id text,
    p_amount numeric,
    p_user_name text default null,
    p_created_at timestamp default null)
returns jsonb
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    member public.members%rowtype;
    stamp timestamp := coalesce(p_created_at, localtimestamp);
begin
    perform private.require_role(array['admin', 'editor']);
    p_amount := private.checked_amount(p_amount, 'top-up');
    select * into member from public.members where id = p_member_id for update;
    if not found then
        raise exception 'Member not found' using errcode = 'P0002';
    end if;
    update public.members set balance = balance + p_amount, updated_at = stamp where id = p_member_id;
    perform private.add_movement(p_member_id, p_amount, 'top_up', null, null, private.staff_name(), stamp);
    perform private.write_activity('balance_add',
                                   'إضافة رصيد لـ ' || member.full_name || ': ' || private.short_number(p_amount) ||
                                   ' درهم',
                                   p_amount, stamp);
    return to_jsonb(member);
end
$$;

create or replace function public.correct_balance(
    p_member_id text,
    p_amount numeric,
    p_reason text,
    p_created_at timestamp default null)
returns numeric
language plpgsql security definer
set search_path = pg_catalog, pg_temp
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
    p_amount := private.checked_amount(p_amount, 'correction', false, true);
    select * into member from public.members where id = p_member_id for update;
    if not found then
        raise exception 'Member not found' using errcode = 'P0002';
    end if;
    new_balance := member.balance + p_amount;
    if new_balance < 0 then
        raise exception 'the balance would fall below zero' using errcode = '22003';
    end if;
    update public.members set balance = new_balance, updated_at = stamp where id = p_member_id;
    perform private.add_movement(p_member_id, p_amount, 'correction', null, reason, private.staff_name(), stamp);
    perform private.write_activity('balance_correction',
                                   'تصحيح رصيد ' || member.full_name || ': ' ||
                                   case when p_amount > 0 then '+' else '' end || private.fixed2(p_amount) ||
                                   ' د.م (' || reason || ')',
                                   p_amount, stamp, jsonb_build_object('balance', member.balance),
                                   jsonb_build_object('balance', new_balance));
    return new_balance;
end
$$;

-- ---------------------------------------------------------------------------
-- Members
-- ---------------------------------------------------------------------------

-- Administrators edit a member's details; the balance is not among them.
create or replace function public.update_member(p_id text, p_full_name text, p_phone text default null,
                                                p_address text default null, p_join_date date default null,
                                                p_created_at timestamp default null)
returns jsonb
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    old_row public.members%rowtype;
    new_row public.members%rowtype;
    name text := btrim(coalesce(p_full_name, ''));
    stamp timestamp := coalesce(p_created_at, localtimestamp);
begin
    perform private.require_role(array['admin']);
    if name = '' then
        raise exception 'a member needs a name' using errcode = '22023';
    end if;
    select * into old_row from public.members where id = p_id for update;
    if not found then
        raise exception 'Member not found' using errcode = 'P0002';
    end if;
    update public.members
       set full_name = name, phone = p_phone, address = p_address, join_date = p_join_date, updated_at = stamp
     where id = p_id
    returning * into new_row;
    perform private.write_activity('member_update', 'تعديل بيانات: ' || name, null, stamp,
                                   to_jsonb(old_row) - 'balance', to_jsonb(new_row) - 'balance');
    return to_jsonb(new_row);
end
$$;

-- Administrators delete a member; its payments and movements stay in the books.
create or replace function public.delete_member(p_id text, p_created_at timestamp default null)
returns jsonb
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    removed public.members%rowtype;
begin
    perform private.require_role(array['admin']);
    delete from public.members where id = p_id returning * into removed;
    if not found then
        raise exception 'Member not found' using errcode = 'P0002';
    end if;
    perform private.write_activity('member_delete', 'حذف منخرط: ' || removed.full_name, null,
                                   coalesce(p_created_at, localtimestamp), to_jsonb(removed), null);
    return to_jsonb(removed);
end
$$;

-- ---------------------------------------------------------------------------
-- Donations, supports, expenses
-- ---------------------------------------------------------------------------

create or replace function private.ledger_entry_name_column(p_table text)
returns text
language sql immutable
set search_path = pg_catalog, pg_temp
as $$
    select case p_table when 'donations' then 'donor_name' when 'supports' then 'source' when 'expenses' then 'title'
           end
$$;
revoke all on function private.ledger_entry_name_column(text) from public, anon, authenticated;

-- Administrators edit an entry; the activity row keeps it before and after.
create or replace function public.update_ledger_entry(p_table text, p_id text, p_name text, p_amount numeric,
                                                      p_date date, p_note text default null,
                                                      p_created_at timestamp default null)
returns jsonb
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    name_column text := private.ledger_entry_name_column(p_table);
    name text := btrim(coalesce(p_name, ''));
    before_row jsonb;
    after_row jsonb;
begin
    perform private.require_role(array['admin']);
    if name_column is null then
        raise exception 'unknown ledger table %', p_table using errcode = '22023';
    end if;
    if name = '' then
        raise exception 'an entry needs a name' using errcode = '22023';
    end if;
    p_amount := private.checked_amount(p_amount, p_table);
    if p_date is null or p_date not between '2000-01-01' and '2100-12-31' then
        raise exception 'invalid date' using errcode = '22023';
    end if;
    execute format('select to_jsonb(t) from public.%I t where t.id = $1 for update', p_table)
       into before_row using p_id;
    if before_row is null then
        raise exception 'Entry not found' using errcode = 'P0002';
    end if;
    execute format('update public.%I t set %I = $2, amount = $3, date = $4, note = $5 where t.id = $1 '
                   'returning to_jsonb(t)', p_table, name_column)
       into after_row using p_id, name, p_amount, p_date, p_note;
    perform private.write_activity(rtrim(p_table, 's') || '_update',
                                   'تعديل ' || name || ': ' || private.fixed2((before_row ->> 'amount')::numeric) ||
                                   ' ← ' || private.fixed2(p_amount) || ' درهم',
                                   p_amount, p_created_at, before_row, after_row);
    return after_row;
end
$$;

create or replace function public.delete_ledger_entry(p_table text, p_id text, p_created_at timestamp default null)
returns jsonb
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    name_column text := private.ledger_entry_name_column(p_table);
    removed jsonb;
begin
    perform private.require_role(array['admin']);
    if name_column is null then
        raise exception 'unknown ledger table %', p_table using errcode = '22023';
    end if;
    execute format('delete from public.%I t where t.id = $1 returning to_jsonb(t)', p_table)
       into removed using p_id;
    if removed is null then
        raise exception 'Entry not found' using errcode = 'P0002';
    end if;
    perform private.write_activity(rtrim(p_table, 's') || '_delete',
                                   'حذف ' || coalesce(removed ->> name_column, '') || ': ' ||
                                   private.fixed2((removed ->> 'amount')::numeric) || ' درهم',
                                   (removed ->> 'amount')::numeric, p_created_at, removed, null);
    return removed;
end
$$;

-- ---------------------------------------------------------------------------
-- Yearly balances, computed from the books by the server
-- ---------------------------------------------------------------------------

create or replace function private.store_year(p_year integer, p_opening numeric)
returns numeric
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    income numeric;
    spent numeric;
    closing numeric;
begin
    select coalesce(sum(coalesce(p.amount, 0) + coalesce(p.balance_used, 0)), 0) into income
      from public.payments p where p.year = p_year;
    income := income
              + (select coalesce(sum(d.amount), 0) from public.donations d
                  where d.date between make_date(p_year, 1, 1) and make_date(p_year, 12, 31))
              + (select coalesce(sum(s.amount), 0) from public.supports s
                  where s.date between make_date(p_year, 1, 1) and make_date(p_year, 12, 31));
    select coalesce(sum(e.amount), 0) into spent
      from public.expenses e where e.date between make_date(p_year, 1, 1) and make_date(p_year, 12, 31);
    closing := p_opening + income - spent;
    insert into public.yearly_balances as y (id, year, total_income, total_expenses, net_balance, closing_balance,
                                             updated_at)
    values ('balance_' || p_year, p_year, income, spent, income - spent, closing, localtimestamp)
    on conflict (year) do update
       set total_income = excluded.total_income, total_expenses = excluded.total_expenses,
           net_balance = excluded.net_balance, closing_balance = excluded.closing_balance,
           updated_at = excluded.updated_at;
    return closing;
end
$$;
revoke all on function private.store_year(integer, numeric) from public, anon, authenticated;

-- The year's row from its books and the year before's closing, then every later
-- year that has a row (a year without one opens the next from zero). Any staff
-- member: every recorded fee refreshes its year.
create or replace function public.refresh_yearly_balance(p_year integer)
returns void
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    closing numeric;
    y integer;
    last_year integer;
begin
    perform private.require_role(array['admin', 'editor', 'viewer']);
    perform private.checked_year(p_year);
    -- One refresh at a time: each reads the rows the one before wrote.
    perform pg_advisory_xact_lock(hashtext('oribel.yearly_balances'));
    closing := private.store_year(p_year, coalesce((select b.closing_balance from public.yearly_balances b
                                                     where b.year = p_year - 1), 0));
    select max(b.year) into last_year from public.yearly_balances b;
    for y in p_year + 1 .. coalesce(last_year, p_year) loop
        if exists (select 1 from public.yearly_balances b where b.year = y) then
            closing := private.store_year(y, coalesce(closing, 0));
        else
            closing := null;
        end if;
    end loop;
end
$$;

-- Every year from p_first to p_last, each row made or replaced in order.
create or replace function public.refresh_yearly_balances(p_first integer, p_last integer)
returns void
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    y integer;
begin
    perform private.require_role(array['admin', 'editor', 'viewer']);
    perform private.checked_year(p_first);
    perform private.checked_year(p_last);
    perform pg_advisory_xact_lock(hashtext('oribel.yearly_balances'));
    for y in p_first .. p_last loop
        perform private.store_year(y, coalesce((select b.closing_balance from public.yearly_balances b
                                                 where b.year = y - 1), 0));
    end loop;
end
$$;

-- ---------------------------------------------------------------------------
-- Deleting all data: everything but the users, the settings and the counters
-- ---------------------------------------------------------------------------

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
    perform private.write_activity('data_delete', 'حذف جميع البيانات', null, p_created_at, counts, null);
    return counts;
end
$$;

-- Orphan movements: the deleted members' ids are free again once their
-- movements are gone.
create or replace function public.delete_orphan_movements()
returns integer
language plpgsql security definer
set search_path = pg_catalog, pg_temp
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
    delete from private.deleted_members d
     where not exists (select 1 from public.balance_movements b where b.member_id = d.id);
    return removed;
end
$$;

-- ---------------------------------------------------------------------------
-- The copy of an embedded database into an empty project
-- ---------------------------------------------------------------------------

-- Rows as the embedded database stored them (ids, receipt numbers, who and when
-- kept), for an administrator, into a table that is still empty or with rows
-- of this same copy. Values are checked as for any other write.
create or replace function public.copy_rows(p_table text, p_rows jsonb)
returns integer
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    written integer;
    columns text;
begin
    if not private.is_admin() then
        raise exception 'only administrators may copy rows' using errcode = '42501';
    end if;
    if p_table not in ('members', 'payments', 'donations', 'supports', 'expenses', 'yearly_balances',
                       'activity_logs') then
        raise exception 'rows of % are not copied this way', p_table using errcode = '22023';
    end if;
    if jsonb_typeof(p_rows) is distinct from 'array' then
        raise exception 'p_rows must be an array' using errcode = '22023';
    end if;
    select string_agg(format('%I', k), ', ')
      into columns
      from (select distinct jsonb_object_keys(r) as k from jsonb_array_elements(p_rows) r) keys
     where exists (select 1 from information_schema.columns c
                    where c.table_schema = 'public' and c.table_name = p_table and c.column_name = keys.k);
    if columns is null then
        return 0;
    end if;
    perform set_config('oribel.copying', 'on', true);
    execute format('insert into public.%I (%s) select %s from jsonb_populate_recordset(null::public.%I, $1)',
                   p_table, columns, columns, p_table)
      using p_rows;
    get diagnostics written = row_count;
    perform set_config('oribel.copying', 'off', true);
    return written;
end
$$;
revoke all on function public.copy_rows(text, jsonb) from public, anon;
grant execute on function public.copy_rows(text, jsonb) to authenticated;

-- ---------------------------------------------------------------------------
-- Administrators
-- ---------------------------------------------------------------------------

create table if not exists private.project_flags (
    name text primary key,
    set_at timestamptz not null default now()
);
alter table private.project_flags enable row level security;
revoke all on private.project_flags from public, anon, authenticated;
-- A project with profiles already had its first administrator.
insert into private.project_flags (name)
select 'first_administrator' where exists (select 1 from public.users)
on conflict (name) do nothing;

-- The first account of a project becomes its administrator, once: a project
-- whose profiles were all deleted takes invitations only.
create or replace function private.handle_new_user()
returns trigger
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    invited public.user_invitations%rowtype;
    new_role text;
    display_name text := nullif(new.raw_user_meta_data ->> 'full_name', '');
begin
    -- Two sign-ups at once must not both become "the first account".
    perform pg_advisory_xact_lock(hashtext('oribel.handle_new_user'));
    if not exists (select 1 from private.project_flags f where f.name = 'first_administrator') then
        new_role := 'admin';
        insert into private.project_flags (name) values ('first_administrator') on conflict (name) do nothing;
    else
        -- The role never comes from the sign-up metadata: anyone holding the
        -- public key can sign up with any metadata.
        select * into invited from public.user_invitations where email = lower(new.email);
        if not found then
            return new;
        end if;
        new_role := invited.role;
        display_name := coalesce(display_name, invited.full_name);
        delete from public.user_invitations where email = invited.email;
    end if;
    insert into public.users (id, email, full_name, role)
    values (new.id, lower(new.email), display_name, new_role)
    on conflict (id) do nothing;
    return new;
end
$$;
revoke all on function private.handle_new_user() from public, anon, authenticated;

-- The project always keeps an administrator.
create or replace function private.keep_an_administrator()
returns trigger
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
begin
    if old.role = 'admin' and (tg_op = 'DELETE' or new.role is distinct from 'admin') then
        perform pg_advisory_xact_lock(hashtext('oribel.administrators'));
        if not exists (select 1 from public.users u where u.role = 'admin' and u.id <> old.id) then
            raise exception 'the last administrator cannot be removed' using errcode = '42501';
        end if;
    end if;
    return case when tg_op = 'DELETE' then old else new end;
end
$$;
revoke all on function private.keep_an_administrator() from public, anon, authenticated;
drop trigger if exists keep_an_administrator on public.users;
create trigger keep_an_administrator before update or delete on public.users
    for each row execute function private.keep_an_administrator();

-- ---------------------------------------------------------------------------
-- The members' app: a failure budget per client as well as per address
-- ---------------------------------------------------------------------------

alter table private.member_app_attempts drop constraint if exists member_app_attempts_scope_check;
alter table private.member_app_attempts add constraint member_app_attempts_scope_check
    check (scope in ('email', 'account', 'client'));

-- The caller's address as the platform's proxy passes it: the last entry of
-- x-forwarded-for, the one the proxy added (the ones before it are whatever the
-- caller sent). Null when absent.
create or replace function private.request_client()
returns text
language sql stable
set search_path = pg_catalog, pg_temp
as $$
    select nullif(btrim(substring(coalesce(nullif(current_setting('request.headers', true), '')::json
                                               ->> 'x-forwarded-for', '') from '[^,]*$')), '')
$$;
revoke all on function private.request_client() from public, anon, authenticated;

-- Counts one outcome; `failures_allowed` failures within 15 minutes lock the key
-- for 15 minutes. A success clears the key.
create or replace function private.member_app_count(attempt_scope text, attempt_key text, succeeded boolean,
                                                    failures_allowed integer)
returns void
language plpgsql
set search_path = pg_catalog, pg_temp
as $$
begin
    if succeeded then
        delete from private.member_app_attempts a where a.scope = attempt_scope and a.key = attempt_key;
        return;
    end if;
    insert into private.member_app_attempts as a (scope, key, failures, expires_at)
    values (attempt_scope, attempt_key, 1, now() + interval '15 minutes')
    on conflict (scope, key) do update
       set failures = a.failures + 1,
           locked_until = case when a.failures + 1 >= failures_allowed then now() + interval '15 minutes' end,
           expires_at = case when a.failures + 1 >= failures_allowed then now() + interval '15 minutes'
                             else a.expires_at end;
end
$$;
revoke all on function private.member_app_count(text, text, boolean, integer) from public, anon, authenticated;

-- One client (or every caller without an address, together) may fail 30 times
-- in 15 minutes across all e-mail addresses.
create or replace function public.member_app_sign_in(email text, password_hash text)
returns table (id uuid, member_id text, is_active boolean)
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    address text := coalesce(lower(member_app_sign_in.email), '');
    client text := coalesce(private.request_client(), '-');
    locked boolean;
    succeeded boolean;
begin
    -- Both keys are taken in this order by both functions.
    locked := private.member_app_locked('email', address);
    locked := private.member_app_locked('client', client) or locked;
    -- Locked: the empty answer of a wrong password, without looking at the digest.
    if locked then
        return;
    end if;
    return query
    update public.member_accounts a
       set last_login_at = now()
     where a.email = address
       and a.password_hash is not null
       and a.password_hash = lower(member_app_sign_in.password_hash)
       and coalesce(a.is_active, true)
    returning a.id, a.member_id, coalesce(a.is_active, true);
    succeeded := found;
    perform private.member_app_count('email', address, succeeded, 10);
    if not succeeded then
        perform private.member_app_count('client', client, false, 30);
    end if;
end
$$;

-- Counted on the account's address, so a locked address cannot be tried here.
create or replace function public.member_app_set_push_id(account_id uuid, password_hash text, player_id text)
returns boolean
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    address text;
    key_scope text := 'email';
    client text := coalesce(private.request_client(), '-');
    locked boolean;
    updated boolean;
begin
    select lower(a.email) into address from public.member_accounts a where a.id = member_app_set_push_id.account_id;
    if address is null then
        key_scope := 'account';
        address := coalesce(member_app_set_push_id.account_id::text, '');
    end if;
    locked := private.member_app_locked(key_scope, address);
    locked := private.member_app_locked('client', client) or locked;
    if locked then
        return false;
    end if;
    update public.member_accounts a
       set onesignal_player_id = member_app_set_push_id.player_id
     where a.id = member_app_set_push_id.account_id
       and a.password_hash is not null
       and a.password_hash = lower(member_app_set_push_id.password_hash)
       and coalesce(a.is_active, true);
    updated := found;
    perform private.member_app_count(key_scope, address, updated, 10);
    if not updated then
        perform private.member_app_count('client', client, false, 30);
    end if;
    return updated;
end
$$;
revoke execute on function public.member_app_sign_in(text, text) from public;
revoke execute on function public.member_app_set_push_id(uuid, text, text) from public;
grant execute on function public.member_app_sign_in(text, text) to anon, authenticated;
grant execute on function public.member_app_set_push_id(uuid, text, text) to anon, authenticated;

-- ---------------------------------------------------------------------------
-- Grants of the new functions, and every definer function pinned
-- ---------------------------------------------------------------------------

revoke all on function public.update_member(text, text, text, text, date, timestamp),
    public.delete_member(text, timestamp),
    public.update_ledger_entry(text, text, text, numeric, date, text, timestamp),
    public.delete_ledger_entry(text, text, timestamp),
    public.refresh_yearly_balance(integer),
    public.refresh_yearly_balances(integer, integer),
    public.delete_all_data(timestamp) from public, anon;
grant execute on function public.update_member(text, text, text, text, date, timestamp),
    public.delete_member(text, timestamp),
    public.update_ledger_entry(text, text, text, numeric, date, text, timestamp),
    public.delete_ledger_entry(text, text, timestamp),
    public.refresh_yearly_balance(integer),
    public.refresh_yearly_balances(integer, integer),
    public.delete_all_data(timestamp) to authenticated;
revoke all on function private.from_request() from public, anon;
grant execute on function private.from_request() to authenticated;
-- The stamp of a donation, support or expense runs as the caller.
grant execute on function private.staff_name() to authenticated;

-- pg_temp last: a caller's temporary type or function can never stand in for
-- one the function names.
do $$
declare
    f regprocedure;
begin
    for f in select p.oid::regprocedure
               from pg_proc p join pg_namespace n on n.oid = p.pronamespace
              where n.nspname in ('public', 'private') and p.prosecdef
    loop
        execute format('alter function %s set search_path = pg_catalog, pg_temp', f);
    end loop;
end
$$;

select private.finish_migration(23, '0023_books_written_by_the_server.sql');
