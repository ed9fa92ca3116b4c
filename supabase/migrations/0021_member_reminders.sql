-- Oribel: who was reminded of the months owed, when, how and by whom.
-- Apply after 0001_schema.sql; it can be run again.
--
-- Administrators and editors add a reminder (a WhatsApp message opened, a letter
-- printed, a push sent); every staff member reads them; nobody changes one.
-- Who and when are the server's: a row's user and time are set here, whatever
-- the request carries. Administrators may delete them with all data.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(21);
    end if;
end
$$;

create table if not exists public.member_reminders (
    id uuid primary key default gen_random_uuid(),
    member_id text not null references public.members (id) on delete cascade,
    channel text not null check (channel in ('whatsapp', 'letter', 'push')),
    user_id text,
    user_name text,
    created_at timestamp not null default localtimestamp
);
create index if not exists member_reminders_member on public.member_reminders (member_id, created_at desc);

alter table public.member_reminders enable row level security;
drop policy if exists "member_reminders: read" on public.member_reminders;
create policy "member_reminders: read" on public.member_reminders for select to authenticated
    using ((select private.is_staff()));
drop policy if exists "member_reminders: add" on public.member_reminders;
create policy "member_reminders: add" on public.member_reminders for insert to authenticated
    with check ((select private.can_add()));
drop policy if exists "member_reminders: delete" on public.member_reminders;
create policy "member_reminders: delete" on public.member_reminders for delete to authenticated
    using ((select private.is_admin()));

revoke all on public.member_reminders from anon;
revoke all on public.member_reminders from authenticated;
grant select, insert, delete on public.member_reminders to authenticated;

create or replace function private.stamp_member_reminder()
returns trigger
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
begin
    new.id := gen_random_uuid();
    new.user_id := (select auth.uid())::text;
    new.user_name := (select u.full_name from public.users u where u.id = (select auth.uid()));
    new.created_at := localtimestamp;
    return new;
end;
$$;
revoke all on function private.stamp_member_reminder() from public, anon, authenticated;

drop trigger if exists member_reminders_stamp on public.member_reminders;
create trigger member_reminders_stamp before insert on public.member_reminders
    for each row execute function private.stamp_member_reminder();
