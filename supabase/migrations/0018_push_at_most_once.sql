-- Oribel: a push goes out at most once. Apply after 0006 and 0011; it can be run
-- again.
--
-- A claim ran out five minutes after it was taken, even while its sender was
-- still waiting for a slow push service, so a later run took the row and pushed
-- it again. Now the sender renews its claims while it works and asks, before
-- each push, whether the row is still its own; a claim runs out only when its
-- sender stopped renewing it (it is gone). A push whose answer never came is
-- marked "unknown" instead of being released: it is retried for a day with the
-- same idempotency key (the push service then sends nothing twice), after that
-- a person decides on the notifications screen.
--
-- Claims use the server's clock only, finishing a row needs its claim's token,
-- and a message's targets are given only to the holder of its claim.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(18);
    end if;
end
$$;

alter table public.notifications add column if not exists unknown_since timestamptz;

drop function if exists public.claim_due_notifications(text, timestamptz);
drop function if exists public.notification_targets(text, text, integer, integer);
drop function if exists public.notification_targets(text, text, integer, integer, jsonb);

-- Rows that may be claimed now: due and unsent, not failed, not held by a live
-- claim; a push of unknown outcome only within a day of the first attempt.
create or replace function private.notification_claimable(n public.notifications)
returns boolean
language sql stable
set search_path = pg_catalog, pg_temp
as $$
    select coalesce(n.is_sent, false) = false
       and n.failed_reason is null
       and (n.claim_token is null or n.claimed_at < now() - interval '5 minutes')
       and (case when n.unknown_since is not null then n.unknown_since > now() - interval '1 day'
                 else n.send_date is not null and n.send_date <= now() end)
$$;
revoke all on function private.notification_claimable(public.notifications) from public, anon, authenticated;

create or replace function public.claim_due_notifications(p_token text)
returns setof public.notifications
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
begin
    if not private.is_staff() then
        raise exception 'only the program''s users may send notifications' using errcode = '42501';
    end if;
    if p_token is null or p_token = '' then
        raise exception 'a claim token is required' using errcode = '22023';
    end if;
    return query
    update public.notifications n
       set claim_token = p_token, claimed_at = now()
     where n.id in (
            select c.id from public.notifications c
             where private.notification_claimable(c)
             order by c.send_date nulls first, c.id
             for update skip locked)
    returning n.*;
end
$$;

-- One message, for sending it at once or for a person's decision on a push of
-- unknown outcome. Administrators only, as writing messages is.
create or replace function public.claim_notification(p_id text, p_token text)
returns setof public.notifications
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
begin
    if not private.is_admin() then
        raise exception 'only administrators may send notifications' using errcode = '42501';
    end if;
    if p_token is null or p_token = '' then
        raise exception 'a claim token is required' using errcode = '22023';
    end if;
    return query
    update public.notifications n
       set claim_token = p_token, claimed_at = now()
     where n.id = p_id
       and coalesce(n.is_sent, false) = false
       and n.failed_reason is null
       and (n.claim_token is null or n.claimed_at < now() - interval '5 minutes')
    returning n.*;
end
$$;

-- The holder keeps its claims alive. With p_id: true when that row is still
-- held by p_token (and renewed); without: true when any row is.
create or replace function public.renew_notification_claims(p_token text, p_id text default null)
returns boolean
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
begin
    if not private.is_staff() then
        raise exception 'only the program''s users may send notifications' using errcode = '42501';
    end if;
    update public.notifications
       set claimed_at = now()
     where claim_token = p_token
       and coalesce(is_sent, false) = false
       and (p_id is null or id = p_id);
    return found;
end
$$;

-- "sent": the push went out. "failed": never tried again; p_reason says why.
-- "release": a later run tries again. "unknown": no answer came; see above.
-- Only the holder of the claim may finish it. True when the row changed.
create or replace function public.finish_notification(p_id text, p_token text, p_outcome text,
                                                      p_reason text default null)
returns boolean
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
begin
    if not private.is_staff() then
        raise exception 'only the program''s users may send notifications' using errcode = '42501';
    end if;
    if p_outcome not in ('sent', 'failed', 'release', 'unknown') then
        raise exception 'unknown outcome %', p_outcome using errcode = '22023';
    end if;
    if p_token is null or p_token = '' then
        return false;
    end if;
    update public.notifications
       set is_sent = (p_outcome = 'sent') or coalesce(is_sent, false),
           failed_reason = case when p_outcome = 'failed' then coalesce(nullif(p_reason, ''), '-')
                                else failed_reason end,
           unknown_since = case when p_outcome = 'sent' then null
                                when p_outcome = 'unknown' then coalesce(unknown_since, now())
                                else unknown_since end,
           claim_token = null, claimed_at = null
     where id = p_id and claim_token = p_token;
    return found;
end
$$;

-- The push subscription ids of a claimed message's targets. The accounts are
-- readable by administrators only; scheduled messages go out whoever is signed
-- in, so the targets are resolved here, for the holder of the claim alone.
-- "unresolved" says why a message can never be delivered as stored.
create or replace function public.notification_targets(p_id text, p_token text, p_member_ids jsonb default null,
                                                       p_year integer default null, p_month integer default null)
returns jsonb
language plpgsql stable security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    n public.notifications%rowtype;
    ids jsonb;
    accounts integer;
begin
    if not private.is_staff() then
        raise exception 'only the program''s users may send notifications' using errcode = '42501';
    end if;
    select * into n from public.notifications
     where id = p_id and claim_token = p_token and coalesce(is_sent, false) = false;
    if not found or p_token is null or p_token = '' then
        raise exception 'the notification is not claimed by this sender' using errcode = '42501';
    end if;
    if n.target_group = 'single' then
        if n.member_id is null then
            return jsonb_build_object('player_ids', '[]'::jsonb, 'unresolved', null);
        end if;
        select count(*), coalesce(jsonb_agg(a.onesignal_player_id)
                                  filter (where a.onesignal_player_id is not null), '[]'::jsonb)
          into accounts, ids
          from public.member_accounts a
         where a.member_id = n.member_id and a.is_active = true;
        if accounts > 1 then
            return jsonb_build_object('player_ids', '[]'::jsonb, 'unresolved', 'للعضو أكثر من حساب مفعل');
        end if;
        return jsonb_build_object('player_ids', ids, 'unresolved', null);
    end if;
    if n.target_group = 'late' and p_member_ids is not null and jsonb_typeof(p_member_ids) <> 'array' then
        raise exception 'p_member_ids must be an array' using errcode = '22023';
    end if;
    select coalesce(jsonb_agg(a.onesignal_player_id order by a.created_at, a.id), '[]'::jsonb)
      into ids
      from public.member_accounts a
     where a.is_active = true
       and a.onesignal_player_id is not null
       and (n.target_group is distinct from 'late'
            or (p_member_ids is not null
                and a.member_id in (select jsonb_array_elements_text(p_member_ids)))
            or (p_member_ids is null
                and not exists (select 1 from public.payments p
                                 where p.member_id = a.member_id
                                   and p.year = coalesce(p_year, extract(year from localtimestamp)::integer)
                                   and p.month = coalesce(p_month, extract(month from localtimestamp)::integer))));
    return jsonb_build_object('player_ids', ids, 'unresolved', null);
end
$$;

revoke execute on function public.claim_due_notifications(text) from public, anon;
revoke execute on function public.claim_notification(text, text) from public, anon;
revoke execute on function public.renew_notification_claims(text, text) from public, anon;
revoke execute on function public.finish_notification(text, text, text, text) from public, anon;
revoke execute on function public.notification_targets(text, text, jsonb, integer, integer) from public, anon;
grant execute on function public.claim_due_notifications(text) to authenticated;
grant execute on function public.claim_notification(text, text) to authenticated;
grant execute on function public.renew_notification_claims(text, text) to authenticated;
grant execute on function public.finish_notification(text, text, text, text) to authenticated;
grant execute on function public.notification_targets(text, text, jsonb, integer, integer) to authenticated;
