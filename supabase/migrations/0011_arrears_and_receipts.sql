-- Oribel: arrears counted from a start month, and the notifications' "late"
-- group made of the members the program finds in arrears.
--
-- Apply after 0006_notification_claims.sql; it can be run again.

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

