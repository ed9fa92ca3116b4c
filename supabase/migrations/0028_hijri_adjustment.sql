-- Oribel: the days added to the arithmetical Hijri date printed on receipts and
-- reports (-2..+2), since the official calendar follows the sighting of the moon.
--
-- Apply after 0022_schema_versions.sql; it can be run again.

select private.begin_migration(28);

alter table public.settings add column if not exists hijri_adjustment integer default 0; -- null reads as 0

do $$
begin
    if not exists (select 1 from pg_constraint where conname = 'settings_hijri_adjustment_range') then
        alter table public.settings add constraint settings_hijri_adjustment_range
            check (hijri_adjustment between -2 and 2);
    end if;
end $$;

select private.finish_migration(28, '0028_hijri_adjustment.sql');
