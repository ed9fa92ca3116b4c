-- Exact money: every amount column holds dirhams to the cent as numeric(14,2)
-- instead of a binary floating-point number, so sums and comparisons made on the
-- server are exact. Existing values are rounded to the nearest cent once
-- (99.99999999999999 becomes 100.00). A column already numeric is left alone, so
-- running this file again changes nothing.

-- Stops here on a project that ran a later file (supabase/migrations/README.md).
do $$
begin
    if to_regclass('private.schema_versions') is not null then
        perform private.begin_migration(2);
    end if;
end
$$;

do $$
declare
    amount record;
begin
    for amount in
        select c.table_name, c.column_name
        from information_schema.columns c
        join (values ('members', 'balance'),
                     ('activity_logs', 'amount'),
                     ('payments', 'amount'),
                     ('payments', 'remaining_amount'),
                     ('payments', 'balance_used'),
                     ('donations', 'amount'),
                     ('supports', 'amount'),
                     ('expenses', 'amount'),
                     ('yearly_balances', 'total_income'),
                     ('yearly_balances', 'total_expenses'),
                     ('yearly_balances', 'net_balance'),
                     ('yearly_balances', 'closing_balance'),
                     ('settings', 'annual_fee')) as money(table_name, column_name)
          on money.table_name = c.table_name and money.column_name = c.column_name
        where c.table_schema = 'public'
          and c.data_type <> 'numeric'
    loop
        -- float8 -> numeric keeps 15 significant digits, which drops the noise
        -- before the rounding to the cent.
        execute format('alter table public.%I alter column %I type numeric(14,2) using round(%I::numeric, 2)',
                       amount.table_name, amount.column_name, amount.column_name);
    end loop;
end
$$;
