-- Oribel: the line printed under the logo on every report is a setting.
--
-- Apply after 0001_schema.sql; it can be run again. An empty or missing value
-- prints the program's default line, so existing documents stay as they were.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(5);
    end if;
end
$$;
alter table public.settings add column if not exists report_header text;
