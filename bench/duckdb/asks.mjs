// The column-store side of filteredasks_bench: loads the store's collections
// (as JSON lines written by the benchmark) into DuckDB tables and runs the
// SQL form of each ask, once per thread count. Run by filteredasks_bench, or
// by hand:
//
//   node asks.mjs --db=FILE TABLES QUERIES REPEATS THREADS...
//
// TABLES holds one "name<TAB>file.jsonl" per line (a table kept in FILE from
// an earlier run is not loaded again), QUERIES one SQL statement per line.
// Prints one line per figure:
//   load <threads> <table> <seconds> <rows>
//   query <threads> <line> <best seconds> <median seconds> <rows> <number sum> <text digest>
// A query's time is that of making its whole answer as a table. The number
// sum adds every number of the answer (nested values included), the text
// digest adds the 32-bit FNV-1a digests of every text in it (mod 2^32):
// filteredasks_bench makes the same figures of the store's answer.
import { readFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

const args = process.argv.slice(2);
const dbFile = args.length && args[0].startsWith('--db=') ? args.shift().slice(5) : ':memory:';
const [tablesFile, queriesFile, repeatsText, ...threadList] = args;
if (!tablesFile || !queriesFile || threadList.length === 0) {
  console.error('usage: node asks.mjs [--db=FILE] TABLES QUERIES REPEATS THREADS...');
  process.exit(2);
}
const repeats = Math.max(1, Number(repeatsText) || 1);
const lines = (f) => readFileSync(f, 'utf8').split('\n').filter((l) => l.trim() !== '');
const tables = lines(tablesFile).map((l) => l.split('\t'));
const queries = lines(queriesFile);
const quote = (s) => "'" + s.replaceAll("'", "''") + "'";

function fnv(text) {
  let h = 0x811c9dc5;
  for (const b of Buffer.from(text, 'utf8')) {
    h ^= b;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

// Adds what one value of the answer holds to the figures.
function walk(v, f) {
  if (v === null || v === undefined) return;
  if (typeof v === 'number') f.sum += v;
  else if (typeof v === 'bigint') f.sum += Number(v);
  else if (typeof v === 'string') f.digest = (f.digest + fnv(v)) >>> 0;
  else if (typeof v === 'boolean') return;
  else if (Array.isArray(v)) for (const x of v) walk(x, f);
  else if (typeof v === 'object') for (const x of Object.values(v)) walk(x, f);
}

for (const threads of threadList) {
  // DUCKDB_MEMORY_LIMIT (e.g. "4GB") bounds DuckDB beside the store's
  // process on a shared machine.
  const options = { threads: String(threads) };
  if (process.env.DUCKDB_MEMORY_LIMIT) options.memory_limit = process.env.DUCKDB_MEMORY_LIMIT;
  const instance = await DuckDBInstance.create(dbFile, options);
  const con = await instance.connect();
  for (const [table, file] of tables) {
    const kept = (await con.runAndReadAll(
      `SELECT count(*) FROM information_schema.tables WHERE table_name = ${quote(table)} AND table_type = 'BASE TABLE'`,
    )).getRows()[0][0];
    if (Number(kept) > 0) continue;
    const start = process.hrtime.bigint();
    await con.run(`CREATE TABLE "${table}" AS SELECT * FROM read_json(${quote(file)}, format = 'newline_delimited',
                   sample_size = -1, maximum_object_size = 67108864)`);
    const secs = Number(process.hrtime.bigint() - start) / 1e9;
    const count = (await con.runAndReadAll(`SELECT count(*) FROM "${table}"`)).getRows()[0][0];
    console.log(`load ${threads} ${table} ${secs} ${count}`);
  }
  for (let q = 0; q < queries.length; ++q) {
    const times = [];
    const f = { rows: 0, sum: 0, digest: 0 };
    for (let r = 0; r < repeats; ++r) {
      // The whole answer is made in DuckDB's own form (a table), timed;
      // turning it into script values is not.
      await con.run('DROP TABLE IF EXISTS answer');
      const start = process.hrtime.bigint();
      try {
        await con.run(`CREATE TEMP TABLE answer AS ${queries[q]}`);
      } catch (e) {
        // A field no document holds is no column of the table: added as a
        // column of nulls (what a missing field reads as), and asked again.
        const missing = /Referenced column "([^"]+)" not found/.exec(String(e));
        const table = /FROM "([^"]+)"/.exec(queries[q]);
        if (!missing || !table || r > 0) throw e;
        await con.run(`ALTER TABLE "${table[1]}" ADD COLUMN "${missing[1]}" VARCHAR`);
        console.log(`note ${threads} ${q + 1} column ${missing[1]} added to ${table[1]} (no document holds it)`);
        --r;
        continue;
      }
      times.push(Number(process.hrtime.bigint() - start) / 1e9);
    }
    const reader = await con.runAndReadAll('SELECT * FROM answer');
    // A column of mixed kinds is read as DuckDB's JSON: its values are
    // walked as the JSON they hold.
    const json = (await con.runAndReadAll(
      "SELECT column_name FROM information_schema.columns WHERE table_name = 'answer' AND data_type = 'JSON'",
    )).getRows().map((r) => r[0]);
    for (const row of reader.getRowObjectsJS()) {
      ++f.rows;
      for (const name of json) if (typeof row[name] === 'string') row[name] = JSON.parse(row[name]);
      walk(row, f);
    }
    times.sort((a, b) => a - b);
    console.log(`query ${threads} ${q + 1} ${times[0]} ${times[Math.floor(times.length / 2)]} ${f.rows} ${f.sum} ${f.digest}`);
  }
  con.closeSync();
  instance.closeSync();
}
