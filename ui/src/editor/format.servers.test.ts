// Formatted drafts still run on the engines they were formatted for: real PostgreSQL and MariaDB
// servers (the MySQL kind) take the formatter's output.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startServers, type TestServers } from "../testing/servers";
import { formatSql } from "./format";

let servers: TestServers;
beforeAll(async () => {
  servers = await startServers();
}, 120_000);
afterAll(async () => servers?.stop(), 60_000);

describe("formatted SQL on its own engine", () => {
  it.each([
    [
      "postgres",
      "select '{\"a\":7}'::jsonb ->> 'a' as a, $tag$it's; $$ here$tag$ as body, E'\\'' as quote, 2::int as two",
      "7|it's; $$ here|'|2",
    ],
    ["postgres", "prepare p(int) as select $1 + 1 as x; execute p(41)", "42"],
    ["mysql", "set @name := 5; select @name as v, `x`.`y;z`, 'it\\'s; fine' as s from (select 1 as `y;z`) as `x`", "5\t1\tit's; fine"],
    ["mysql", "prepare s from 'select ? + 1'; set @n = 41; execute s using @n", "42"],
  ])("%s runs its formatted draft", (kind, draft, output) => {
    const formatted = formatSql(draft, kind);
    expect(formatted).not.toBe(draft);
    expect(servers.run(kind as "postgres" | "mysql", formatted).trim()).toBe(output);
  });
});
