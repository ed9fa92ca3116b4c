-- Oribel: arrears counted from a start month, and the notifications' "late"
-- group made of the members the program finds in arrears.
--
-- Apply after 0006_notification_claims.sql; it can be run again.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(11);
    end if;
end
$$;

-- "YYYY-MM": months before it are not counted as owed. Null counts from each
-- member's join date.
alter table public.settings add column if not exists arrears_start text;

-- The late group's members are worked out by the program (the arrears rule)
-- and handed over in p_member_ids; without them the older rule applies (no
-- payment row this month), so an older program keeps working.
drop function if exists public.notification_targets(text, text, integer, integer);
create or replace function public.notification_targets(p_group text, p_member_id text, p_year integer,
                                                       p_month integer, p_member_ids jsonb default null)
returns jsonb
language plpgsql stable security definer
set search_path = ''
as $$
declare
    ids jsonb;
    accounts integer;
begin
    if not private.is_staff() then
        raise exception 'only the program''s users may send notifications' using errcode = '42501';
    end if;
    if p_group = 'single' then
        if p_member_id is null then
            return jsonb_build_object('player_ids', '[]'::jsonb, 'unresolved', null);
        end if;
        select count(*), coalesce(jsonb_agg(a.onesignal_player_id)
                                  filter (where a.onesignal_player_id is not null), '[]'::jsonb)
          into accounts, ids
          from public.member_accounts a
         where a.member_id = p_member_id and a.is_active = true;
        if accounts > 1 then
            return jsonb_build_object('player_ids', '[]'::jsonb, 'unresolved', 'للعضو أكثر من حساب مفعل');
        end if;
        return jsonb_build_object('player_ids', ids, 'unresolved', null);
    end if;
    if p_group = 'late' and p_member_ids is not null and jsonb_typeof(p_member_ids) <> 'array' then
        raise exception 'p_member_ids must be an array' using errcode = '22023';
    end if;
    select coalesce(jsonb_agg(a.onesignal_player_id order by a.created_at, a.id), '[]'::jsonb)
      into ids
      from public.member_accounts a
     where a.is_active = true
       and a.onesignal_player_id is not null
       and (p_group is distinct from 'late'
            or (p_member_ids is not null
                and a.member_id in (select jsonb_array_elements_text(p_member_ids)))
            or (p_member_ids is null
                and not exists (select 1 from public.payments p
                                 where p.member_id = a.member_id and p.year = p_year and p.month = p_month)));
    return jsonb_build_object('player_ids', ids, 'unresolved', null);
end
$$;

revoke execute on function public.notification_targets(text, text, integer, integer, jsonb) from public, anon;
grant execute on function public.notification_targets(text, text, integer, integer, jsonb) to authenticated;

-- Receipt numbers: each payment gets the next number of the year it was
-- recorded in, inside the transaction that inserts it. The counter row is
-- locked by the upsert until that transaction ends, so two workstations never
-- get the same number, and a payment that is rolled back gives its number back.
alter table public.payments add column if not exists receipt_number integer;

create table if not exists public.receipt_counters (
    year integer primary key,
    last_number integer not null
);
alter table public.receipt_counters enable row level security;
revoke all on public.receipt_counters from anon, authenticated;

create or replace function private.assign_receipt_number()
returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
    receipt_year integer := extract(year from coalesce(new.created_at, localtimestamp))::integer;
begin
    if new.receipt_number is not null then
        -- A payment copied with its number keeps it; later ones follow it.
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
revoke execute on function private.assign_receipt_number() from public, anon, authenticated;

drop trigger if exists payments_receipt_number on public.payments;
create trigger payments_receipt_number
    before insert on public.payments
    for each row execute function private.assign_receipt_number();

-- Payments recorded before receipts existed are numbered once, in the order
-- they were recorded, and each year's counter starts after them.
do $$
begin
    if exists (select 1 from public.payments where receipt_number is null) then
        lock table public.receipt_counters in exclusive mode;
        with numbered as (
            select p.id,
                   extract(year from p.created_at)::integer as receipt_year,
                   coalesce(c.last_number, 0)
                       + row_number() over (partition by extract(year from p.created_at)
                                            order by p.created_at, p.id) as n
              from public.payments p
              left join public.receipt_counters c on c.year = extract(year from p.created_at)::integer
             where p.receipt_number is null
        )
        update public.payments p set receipt_number = numbered.n
          from numbered where numbered.id = p.id;
        insert into public.receipt_counters (year, last_number)
        select extract(year from created_at)::integer, max(receipt_number)
          from public.payments
         group by 1
        on conflict (year) do update set last_number = excluded.last_number;
    end if;
end
$$;

-- Whatever writes a payment, a number is never handed out twice in a year.
create unique index if not exists payments_receipt_number_per_year
    on public.payments ((extract(year from created_at)::integer), receipt_number);
