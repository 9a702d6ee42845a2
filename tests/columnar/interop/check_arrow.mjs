// Independent-reader check of the IPC files the engine writes, and the
// writer of the streams the engine must read back. Run by CTest:
//   node check_arrow.mjs <dir>
// <dir> holds stream.arrows, file.arrow and expected.json (written by the
// engine's interop test), and the rows that SQL INSERT stored,
// sql_row_{i}.arrows, with sql_rows.json; this script writes
// node_stream.arrows and node_file.arrow there.
import * as arrow from 'apache-arrow';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const { Type, DateUnit } = arrow;
const dir = process.argv[2];

function metadataObject(map) {
  return Object.fromEntries(map ?? new Map());
}

function describeField(field) {
  return { name: field.name, nullable: field.nullable, type: describeType(field.type),
           metadata: metadataObject(field.metadata) };
}

function describeType(type) {
  switch (type.typeId) {
    case Type.Int: return { id: Type.Int, bitWidth: type.bitWidth, isSigned: type.isSigned };
    case Type.Float: return { id: Type.Float, precision: type.precision };
    case Type.Date: return { id: Type.Date, unit: type.unit };
    case Type.Timestamp: return { id: Type.Timestamp, unit: type.unit, timezone: type.timezone ?? null };
    case Type.Struct: return { id: Type.Struct, children: type.children.map(describeField) };
    default: return { id: type.typeId };
  }
}

function describeValue(vector, i) {
  if (!vector.isValid(i)) return null;
  const type = vector.type;
  switch (type.typeId) {
    case Type.Int: return String(vector.get(i));
    case Type.Float: {
      const x = vector.get(i);
      if (Number.isNaN(x)) return 'NaN';
      if (x === Infinity) return 'inf';
      if (x === -Infinity) return '-inf';
      return x;
    }
    case Type.Binary: return Buffer.from(vector.get(i)).toString('hex');
    case Type.Date: {
      const v = vector.get(i);
      const ms = v instanceof Date ? v.getTime() : Number(v);
      return String(type.unit === DateUnit.DAY ? ms / 86400000 : ms);
    }
    case Type.Timestamp: {
      // The stored integer in the type's own unit, not a converted time.
      const data = vector.data[0];
      return String(data.values[data.offset + i]);
    }
    case Type.Struct: {
      const row = {};
      type.children.forEach((field, k) => { row[field.name] = describeValue(vector.getChildAt(k), i); });
      return row;
    }
    default: return vector.get(i);
  }
}

function describe(bytes, expectFile) {
  const reader = arrow.RecordBatchReader.from(bytes);
  reader.open();
  assert.equal(reader.isFile(), expectFile, 'format detected');
  const schema = reader.schema;  // iteration to the end releases the reader
  const batches = [];
  for (const batch of reader) {
    const columns = batch.schema.fields.map((_, c) => {
      const vector = batch.getChildAt(c);
      return Array.from({ length: batch.numRows }, (_, i) => describeValue(vector, i));
    });
    batches.push({ rows: batch.numRows, columns });
  }
  return { schema: { fields: schema.fields.map(describeField), metadata: metadataObject(schema.metadata) }, batches };
}

const expected = JSON.parse(readFileSync(join(dir, 'expected.json'), 'utf8'));
for (const [name, isFile] of [['stream.arrows', false], ['file.arrow', true]]) {
  const actual = describe(readFileSync(join(dir, name)), isFile);
  assert.deepStrictEqual(actual, expected, `${name} differs from what the engine wrote`);
  console.log(`${name}: ${actual.batches.length} batches match`);
}

// Each stored SQL row: a stream of its schema and one batch of one row.
const sqlRows = JSON.parse(readFileSync(join(dir, 'sql_rows.json'), 'utf8'));
sqlRows.forEach((rowExpected, i) => {
  const actual = describe(readFileSync(join(dir, `sql_row_${i}.arrows`)), false);
  assert.deepStrictEqual(actual, rowExpected, `sql_row_${i}.arrows differs from what INSERT stored`);
  assert.equal(actual.batches.length, 1);
  assert.equal(actual.batches[0].rows, 1);
});
console.log(`${sqlRows.length} stored SQL rows match`);

// Streams for the engine to read: the values its interop test expects.
const pairType = new arrow.Struct([new arrow.Field('a', new arrow.Int32(), true),
                                   new arrow.Field('b', new arrow.Utf8(), true)]);
const columns = {
  i32: arrow.vectorFromArray([1, null, -3], new arrow.Int32()),
  i64: arrow.vectorFromArray([-(2n ** 63n), null, 2n ** 63n - 1n], new arrow.Int64()),
  u16: arrow.vectorFromArray([0, null, 65535], new arrow.Uint16()),
  f64: arrow.vectorFromArray([1.5, null, NaN], new arrow.Float64()),
  flag: arrow.vectorFromArray([true, null, false], new arrow.Bool()),
  text: arrow.vectorFromArray(['héllo', null, ''], new arrow.Utf8()),
  bin: arrow.vectorFromArray([Uint8Array.of(0, 255), null, new Uint8Array(0)], new arrow.Binary()),
  day: arrow.makeVector(arrow.makeData({ type: new arrow.DateDay(), length: 3, nullCount: 1,
                                         nullBitmap: Uint8Array.of(0b101), data: Int32Array.of(0, 0, 19723) })),
  ts: arrow.makeVector(arrow.makeData({ type: new arrow.TimestampMillisecond('UTC'), length: 3, nullCount: 1,
                                        nullBitmap: Uint8Array.of(0b101), data: BigInt64Array.of(1500n, 0n, -1n) })),
  pair: arrow.vectorFromArray([{ a: 1, b: 'x' }, null, { a: null, b: 'z' }], pairType),
};
const fields = Object.entries(columns).map(([name, vector]) => new arrow.Field(name, vector.type, true));
const schema = new arrow.Schema(fields, new Map([['origin', 'node']]));
const data = arrow.makeData({ type: new arrow.Struct(fields), length: 3, nullCount: 0,
                              children: Object.values(columns).map((v) => v.data[0]) });
const batch = new arrow.RecordBatch(schema, data);
const table = new arrow.Table(schema, [batch, batch.slice(1, 3), batch.slice(0, 0)]);
writeFileSync(join(dir, 'node_stream.arrows'), arrow.tableToIPC(table, 'stream'));
writeFileSync(join(dir, 'node_file.arrow'), arrow.tableToIPC(table, 'file'));
console.log('wrote node_stream.arrows and node_file.arrow');
