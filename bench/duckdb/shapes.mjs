// The column-store reference of docstore_bench: loads the benchmark's JSON
// documents and runs its aggregations in an in-process DuckDB, once per
// thread count. Run by docstore_bench (see there), or by hand:
//
//   node shapes.mjs [--db=FILE] QUERIES PLAIN.jsonl POOLED.jsonl REPEATS THREADS...
//
// QUERIES holds one SQL statement per line, over the tables "rows" (the
// plain records) and "pool" (the pooled ones; POOLED "-": none). Prints one line per figure:
//   load <threads> <table> <seconds> <rows>
//   query <threads> <line> <best seconds> <groups> <total count> <fte sum> <median seconds>
// A query's time is that of making its whole sorted answer as a table.
import { readFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

// With --db=FILE first, the tables are kept in that database file: loaded
// from the JSON files only when the file does not hold them yet (no load
// line is printed for a table kept from before).
const args = process.argv.slice(2);
const dbFile = args.length && args[0].startsWith('--db=') ? args.shift().slice(5) : ':memory:';
const [queriesFile, plainFile, pooledFile, repeatsText, ...threadList] = args;
if (!queriesFile || !plainFile || !pooledFile || threadList.length === 0) {
  console.error('usage: node shapes.mjs [--db=FILE] QUERIES PLAIN.jsonl POOLED.jsonl REPEATS THREADS...');
  process.exit(2);
}
const repeats = Math.max(1, Number(repeatsText) || 1);
const queries = readFileSync(queriesFile, 'utf8').split('\n').filter((l) => l.trim() !== '');
const quote = (s) => "'" + s.replaceAll("'", "''") + "'";

for (const threads of threadList) {
  const instance = await DuckDBInstance.create(dbFile, { threads: String(threads) });
  const con = await instance.connect();
  for (const [table, file] of [['rows', plainFile], ['pool', pooledFile]]) {
    if (file === '-') continue;
    const kept = (await con.runAndReadAll(
      `SELECT count(*) FROM information_schema.tables WHERE table_name = ${quote(table)} AND table_type = 'BASE TABLE'`,
    )).getRows()[0][0];
    if (Number(kept) > 0) continue;
    const start = process.hrtime.bigint();
    await con.run(`CREATE TABLE ${table} AS SELECT * FROM read_json(${quote(file)}, format = 'newline_delimited')`);
    const secs = Number(process.hrtime.bigint() - start) / 1e9;
    const count = (await con.runAndReadAll(`SELECT count(*) FROM ${table}`)).getRows()[0][0];
    console.log(`load ${threads} ${table} ${secs} ${count}`);
  }
  for (let q = 0; q < queries.length; ++q) {
    const times = [];
    let groups = 0;
    let total = 0;
    let fte = 0;
    for (let r = 0; r < repeats; ++r) {
      // The whole sorted answer is made in DuckDB's own form (a table),
      // timed; turning it into script values is not.
      await con.run('DROP TABLE IF EXISTS answer');
      const start = process.hrtime.bigint();
      await con.run(`CREATE TEMP TABLE answer AS ${queries[q]}`);
      times.push(Number(process.hrtime.bigint() - start) / 1e9);
      const reader = await con.runAndReadAll('SELECT * FROM answer');
      const rows = reader.getRows();
      groups = rows.length;
      const width = reader.columnCount;
      total = 0;
      fte = 0;
      for (const row of rows) {
        fte += Number(row[width - 2]);
        total += Number(row[width - 1]);
      }
    }
    times.sort((a, b) => a - b);
    const best = times[0];
    const median = times[Math.floor(times.length / 2)];
    console.log(`query ${threads} ${q + 1} ${best} ${groups} ${total} ${fte} ${median}`);
  }
  con.closeSync();
  instance.closeSync();
}
