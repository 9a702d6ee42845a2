// Independent-reader check of the Parquet files the engine writes, and the
// writer of the files the engine must read back. Run by CTest:
//   node check_parquet.mjs <dir>
// <dir> holds, from the engine's interop test, each <name>.parquet beside
// <name>.json (the values the engine wrote, as describe_batches gives
// them); this script reads every such pair with hyparquet and writes
// node_binary.parquet and node_dictionary.parquet with hyparquet-writer.
import { parquetMetadata, parquetReadObjects } from 'hyparquet';
import { parquetWriteBuffer } from 'hyparquet-writer';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];

// Arrow type ids of the expected description (describe_type).
const Type = { Null: 1, Int: 2, Float: 3, Binary: 4, Utf8: 5, Bool: 6, Date: 8, Timestamp: 10 };

// Stored numbers as they are: no conversion to dates.
const parsers = {
  timestampFromMilliseconds: (v) => v,
  timestampFromMicroseconds: (v) => v,
  timestampFromNanoseconds: (v) => v,
  dateFromDays: (v) => v,
};

function hex(bytes) {
  return Buffer.from(bytes).toString('hex');
}

// One value as the engine's describe_value writes it.
function describeValue(value, type) {
  if (value === null || value === undefined) return null;
  switch (type.id) {
    case Type.Int: {
      const n = BigInt(value);
      // Unsigned values are stored as their bit pattern in signed columns.
      return String(type.isSigned ? n : BigInt.asUintN(type.bitWidth, n));
    }
    case Type.Float:
      if (Number.isNaN(value)) return 'NaN';
      if (value === Infinity) return 'inf';
      if (value === -Infinity) return '-inf';
      return value;
    case Type.Binary: return hex(value);
    case Type.Date:
    case Type.Timestamp: return String(value);
    default: return value;
  }
}

async function check(name) {
  const bytes = readFileSync(join(dir, `${name}.parquet`));
  const file = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const expected = JSON.parse(readFileSync(join(dir, `${name}.json`), 'utf8'));
  const fields = expected.schema.fields;

  const metadata = parquetMetadata(file);
  assert.deepEqual(metadata.schema.slice(1).map((e) => e.name), fields.map((f) => f.name), `${name}: column names`);
  assert.ok(metadata.key_value_metadata.some((kv) => kv.key === 'ARROW:schema'), `${name}: ARROW:schema`);
  const rowCount = expected.batches.reduce((n, b) => n + b.rows, 0);
  assert.equal(Number(metadata.num_rows), rowCount, `${name}: row count`);

  const rows = await parquetReadObjects({ file, utf8: false, parsers });
  const actual = fields.map((f) => rows.map((row) => describeValue(row[f.name], f.type)));
  const wanted = fields.map((_, c) => expected.batches.flatMap((b) => b.columns[c]));
  fields.forEach((f, c) => assert.deepStrictEqual(actual[c], wanted[c], `${name}: column ${f.name}`));
  console.log(`${name}.parquet: ${rows.length} rows of ${fields.length} columns match`);
}

for (const entry of readdirSync(dir).filter((n) => n.endsWith('.json')).sort()) {
  await check(entry.slice(0, -'.json'.length));
}

// Binary columns for the engine to read, the values following the formula
// its interop test repeats: key i is "key-<i>" in bytes; value i is null
// when i % 7 == 3, else i % 256 repeated i % 50 times.
const rows = 2500;
const enc = new TextEncoder();
const keys = Array.from({ length: rows }, (_, i) => enc.encode(`key-${i}`));
const values = Array.from({ length: rows }, (_, i) => (i % 7 === 3 ? null : new Uint8Array(i % 50).fill(i % 256)));
const plain = parquetWriteBuffer({
  codec: 'SNAPPY',
  columnData: [
    { name: 'key', data: keys, type: 'BYTE_ARRAY', nullable: false, encoding: 'PLAIN' },
    { name: 'value', data: values, type: 'BYTE_ARRAY', encoding: 'PLAIN' },
  ],
});
writeFileSync(join(dir, 'node_binary.parquet'), new Uint8Array(plain));

// The same with the writer's default encodings, which pick a dictionary for
// such repetitive values: a file the engine must refuse, naming it.
const dictionary = parquetWriteBuffer({
  codec: 'SNAPPY',
  columnData: [{ name: 'value', data: Array.from({ length: rows }, (_, i) => enc.encode(`v${i % 3}`)), type: 'BYTE_ARRAY' }],
});
writeFileSync(join(dir, 'node_dictionary.parquet'), new Uint8Array(dictionary));
console.log('wrote node_binary.parquet and node_dictionary.parquet');
