-- Scheduled notifications are handed out to exactly one sender, however many
-- windows, workstations and timers run at once, and whatever their role: a due
-- row is claimed (FOR UPDATE SKIP LOCKED) before its push is sent, marked sent
-- after the push service accepted it, and released when it could not be sent. A
-- claim whose sender died runs out after five minutes. A row that can never be
-- delivered as stored is marked failed with its reason and no longer blocks the
-- others. Additive and idempotent: running it again is harmless.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(6);
    end if;
end
$$;

alter table public.notifications add column if not exists claim_token text;
alter table public.notifications add column if not exists claimed_at timestamptz;
alter table public.notifications add column if not exists failed_reason text;

create index if not exists notifications_due on public.notifications (send_date)
    where is_sent = false and send_date is not null;

-- Every due row that is not failed and not held by a live claim becomes the
-- caller's. p_now is the caller's clock for the due rule; claim times are the
-- server's, so that clocks of different machines cannot shorten a claim.
create or replace function public.claim_due_notifications(p_token text, p_now timestamptz default now())
returns setof public.notifications
language plpgsql security definer
set search_path = ''
as $$
begin
    if not private.is_staff() then
        raise exception 'only the program''s users may send notifications' using errcode = '42501';
    end if;
    if p_token is null or length(p_token) = 0 then
        raise exception 'a claim token is required' using errcode = '22023';
    end if;
    return query
    update public.notifications n
       set claim_token = p_token, claimed_at = now()
     where n.id in (
            select c.id from public.notifications c
             where coalesce(c.is_sent, false) = false
               and c.send_date is not null
               and c.send_date <= coalesce(p_now, now())
               and c.failed_reason is null
               and (c.claim_token is null or c.claimed_at < now() - interval '5 minutes')
             order by c.send_date, c.id
             for update skip locked)
    returning n.*;
end
$$;

-- "sent": the push went out, so the row is sent whoever holds it now.
-- "failed": never tried again; p_reason says why. "release": a later run tries
-- again. Only the holder of the claim may fail or release it. True when a row changed.
create or replace function public.finish_notification(p_id text, p_token text, p_outcome text,
                                                      p_reason text default null)
returns boolean
language plpgsql security definer
set search_path = ''
as $$
begin
    if not private.is_staff() then
        raise exception 'only the program''s users may send notifications' using errcode = '42501';
    end if;
    if p_outcome = 'sent' then
        update public.notifications
           set is_sent = true, claim_token = null, claimed_at = null
         where id = p_id;
    elsif p_outcome = 'failed' then
        update public.notifications
           set failed_reason = coalesce(nullif(p_reason, ''), '-'), claim_token = null, claimed_at = null
         where id = p_id and claim_token = p_token;
    elsif p_outcome = 'release' then
        update public.notifications
           set claim_token = null, claimed_at = null
         where id = p_id and claim_token = p_token;
    else
        raise exception 'unknown outcome %', p_outcome using errcode = '22023';
    end if;
    return found;
end
$$;

-- The push subscription ids of a message's targets. The accounts are readable by
-- administrators only; scheduled messages go out whoever is signed in, so the
-- targets are resolved here. "unresolved" says why a message can never be
-- delivered as stored.
create or replace function public.notification_targets(p_group text, p_member_id text, p_year integer,
                                                       p_month integer)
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
    select coalesce(jsonb_agg(a.onesignal_player_id order by a.created_at, a.id), '[]'::jsonb)
      into ids
      from public.member_accounts a
     where a.is_active = true
       and a.onesignal_player_id is not null
       and (p_group is distinct from 'late'
            or not exists (select 1 from public.payments p
                            where p.member_id = a.member_id and p.year = p_year and p.month = p_month));
    return jsonb_build_object('player_ids', ids, 'unresolved', null);
end
$$;

revoke execute on function public.claim_due_notifications(text, timestamptz) from public, anon;
revoke execute on function public.finish_notification(text, text, text, text) from public, anon;
revoke execute on function public.notification_targets(text, text, integer, integer) from public, anon;
grant execute on function public.claim_due_notifications(text, timestamptz) to authenticated;
grant execute on function public.finish_notification(text, text, text, text) to authenticated;
grant execute on function public.notification_targets(text, text, integer, integer) to authenticated;
