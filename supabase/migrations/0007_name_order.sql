-- Oribel: member names are ordered by the Unicode collation whatever the
-- database's own locale, the order the program gives them on the embedded
-- database (case and accents only break ties, Latin before Arabic).
--
-- Apply after 0001_schema.sql; it can be run again.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(7);
    end if;
end
$$;
do $$
begin
    if (select collation_name from information_schema.columns
        where table_schema = 'public' and table_name = 'members' and column_name = 'full_name')
       is distinct from 'und-x-icu' then
        alter table public.members alter column full_name type text collate "und-x-icu";
    end if;
end
$$;
