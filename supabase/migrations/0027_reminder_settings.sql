-- Oribel: the wording of the reminders sent by WhatsApp or printed, and the
-- country code national phone numbers are given for WhatsApp.
--
-- Apply after 0022_schema_versions.sql; it can be run again. Empty or missing
-- values read as the program's own wording and 212, so nothing changes until an
-- administrator saves them (administrators alone change the settings row).

select private.begin_migration(27);

alter table public.settings add column if not exists reminder_template text;
alter table public.settings add column if not exists country_code text;

-- A country code is one to four digits; anything else would make every link wrong.
alter table public.settings drop constraint if exists settings_country_code_digits;
alter table public.settings add constraint settings_country_code_digits
    check (country_code is null or country_code ~ '^[0-9]{1,4}$');

select private.finish_migration(27, '0027_reminder_settings.sql');
