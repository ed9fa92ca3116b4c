-- Oribel: a member list imported from a file is one server transaction. Apply
-- after 0008; it can be run again.
--
-- The program used to insert the members one request at a time and delete them
-- again when a later request failed, so a server that stopped answering half-way
-- kept half a list. import_members takes every accepted row in one call and
-- writes the members, their opening movements (the trigger of 0008) and one
-- activity row together, or raises and writes nothing. Ids come from the server.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(17);
    end if;
end
$$;

create or replace function public.import_members(p_members jsonb, p_source text)
returns jsonb
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    m jsonb;
    n integer := 0;
    name text;
    balance numeric;
    joined date;
    total numeric := 0;
    seen text[] := array[]::text[];
    ids jsonb := '[]'::jsonb;
    new_id text;
    stamp timestamp := localtimestamp;
begin
    if not coalesce(private.can_add(), false) then
        raise exception 'only editors and administrators may add members' using errcode = '42501';
    end if;
    if p_members is null or jsonb_typeof(p_members) <> 'array' then
        raise exception 'p_members must be an array' using errcode = '22023';
    end if;
    -- Two imports at once must not both find a name free.
    perform pg_advisory_xact_lock(hashtext('oribel.import_members'));

    for m in select e.value from jsonb_array_elements(p_members) e loop
        n := n + 1;
        if jsonb_typeof(m) <> 'object' then
            raise exception 'row % is not an object', n using errcode = '22023';
        end if;
        name := btrim(coalesce(m->>'full_name', ''));
        if name = '' then
            raise exception 'row % has no name', n using errcode = '22023';
        end if;
        if lower(name) = any (seen) then
            raise exception 'the name % is twice in the list', name using errcode = '23505';
        end if;
        seen := seen || lower(name);
        if exists (select 1 from public.members x where lower(btrim(x.full_name)) = lower(name)) then
            raise exception 'a member named % is already in the register', name using errcode = '23505';
        end if;
        if m->'balance' is null or jsonb_typeof(m->'balance') = 'null' then
            balance := 0;
        elsif jsonb_typeof(m->'balance') <> 'number' then
            raise exception 'row % has a balance that is not a number', n using errcode = '22023';
        else
            balance := (m->>'balance')::numeric;
        end if;
        if balance < 0 or balance <> round(balance, 2) or balance > 1000000000 then
            raise exception 'row % has an invalid balance %', n, balance using errcode = '22023';
        end if;
        joined := coalesce((m->>'join_date')::date, current_date);
        new_id := private.next_record_id();
        insert into public.members (id, full_name, phone, address, join_date, balance, created_at)
        values (new_id, name, nullif(m->>'phone', ''), nullif(m->>'address', ''), joined, balance, stamp);
        ids := ids || to_jsonb(new_id);
        total := total + balance;
    end loop;

    if n > 0 then
        insert into public.activity_logs (id, action_type, description, amount, user_id, user_name, created_at)
        values (private.next_record_id(), 'member_add',
                'استيراد ' || n || ' منخرط من الملف: ' || coalesce(p_source, ''),
                case when total > 0 then total end, (select auth.uid())::text, private.staff_name(), stamp);
    end if;
    return jsonb_build_object('imported', n, 'ids', ids);
end
$$;

revoke execute on function public.import_members(jsonb, text) from public, anon;
grant execute on function public.import_members(jsonb, text) to authenticated;
