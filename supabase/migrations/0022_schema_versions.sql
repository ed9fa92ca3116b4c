-- Oribel: the project records which migrations it has. Apply after 0021; it can
-- be run again.
--
-- Every file from this one on starts with private.begin_migration(<its number>)
-- and ends with private.finish_migration(<its number>, '<its file name>'). A file
-- run again on a project that has since run a later one stops at its first line and
-- changes nothing, so a replaced rule can never come back; the files before this
-- one stop the same way once a project has a version. The program reads
-- public.schema_versions() after sign-in and refuses a project missing a file
-- it needs.

do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(22);
    end if;
end
$$;

create table if not exists private.schema_versions (
    version integer primary key,
    file text not null,
    applied_at timestamptz not null default now()
);
alter table private.schema_versions enable row level security;
revoke all on table private.schema_versions from public, anon, authenticated;

-- Numbers are handed out when work starts, so a file may land after one with a
-- higher number: a file the project never ran may always run. What is refused
-- is running again a file (or any file before 0022) once a later one ran.
create or replace function private.begin_migration(p_version integer)
returns void
language plpgsql
set search_path = pg_catalog, pg_temp
as $$
declare
    newest integer := (select max(v.version) from private.schema_versions v);
begin
    if newest > p_version
       and (p_version < 22 or exists (select 1 from private.schema_versions v where v.version = p_version)) then
        raise exception 'this project is at version %: file % is older and would bring back rules a later file replaced; nothing was changed',
            newest, lpad(p_version::text, 4, '0')
            using hint = 'Run only the files numbered above ' || lpad(newest::text, 4, '0') || '.';
    end if;
end
$$;

create or replace function private.finish_migration(p_version integer, p_file text)
returns void
language sql
set search_path = pg_catalog, pg_temp
as $$
    insert into private.schema_versions (version, file) values (p_version, p_file)
    on conflict (version) do update set file = excluded.file
$$;
revoke all on function private.begin_migration(integer), private.finish_migration(integer, text)
    from public, anon, authenticated;

-- The newest file the project ran; 0 before this one.
create or replace function public.schema_version()
returns integer
language sql stable security definer
set search_path = pg_catalog, pg_temp
as $$
    select coalesce(max(v.version), 0) from private.schema_versions v
$$;
-- Every file the project ran since this one, in order (a JSON array of numbers).
create or replace function public.schema_versions()
returns jsonb
language sql stable security definer
set search_path = pg_catalog, pg_temp
as $$
    select coalesce(jsonb_agg(v.version order by v.version), '[]'::jsonb) from private.schema_versions v
$$;
revoke all on function public.schema_version(), public.schema_versions() from public, anon;
grant execute on function public.schema_version(), public.schema_versions() to authenticated;

select private.finish_migration(22, '0022_schema_versions.sql');
