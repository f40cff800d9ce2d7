// The reference MCP client against the AI-app bridge of the test host: over loopback HTTP, and
// over standard input and output through the stdio relay. The relay is the program's own
// (`quorvane-sql --mcp`), run by the test host as `qvsql-testhost --mcp --mcp-port N` so that it
// reaches this test's endpoint on a port the endpoint chose, not the production one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const bin = (name) => path.join(root, 'build', 'bin', name);

const TOOLS = ['get_sql_workspace', 'inspect_sql_schema', 'create_sql_query', 'run_sql_readonly',
  'explain_sql_query', 'cancel_sql_query'];

function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let text = '';
    const onData = (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        stream.off('data', onData);
        resolve(text.slice(0, end));
      }
    };
    stream.setEncoding('utf8');
    stream.on('data', onData);
    stream.once('end', () => reject(new Error(`test host ended before it was ready: ${text}`)));
  });
}

// A test host with one SQLite database opened, exposed with row access, and the endpoint on.
async function startHost() {
  const dir = mkdtempSync(path.join(tmpdir(), 'qvsql-mcp-sdk-'));
  const child = spawn(bin('qvsql-testhost'), ['--app-dir', path.join(dir, 'app'), '--mcp-port', '0'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const ready = /^READY (http:\/\/127\.0\.0\.1:\d+) mcp=(\d+)$/.exec((await firstLine(child.stdout)).trim());
  assert.ok(ready, 'test host did not report READY');
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const host = { child, dir, base: ready[1], mcpPort: Number(ready[2]), stop: null };
  host.stop = async () => {
    host.events?.abort();
    child.kill('SIGKILL');
    await exited;
    rmSync(dir, { recursive: true, force: true });
  };

  try {
    const database = path.join(dir, 'sales.sqlite');
    execFileSync('sqlite3', [database,
      "CREATE TABLE orders(id INTEGER PRIMARY KEY, item TEXT NOT NULL, qty INTEGER); " +
      "INSERT INTO orders(item, qty) VALUES ('tea', 2), ('coffee', 5);"]);
    await post(host, '/dialog', { answer: database });
    const source = await invoke(host, 'sql_open', { create: false, kind: null });
    await invoke(host, 'sql_grant', { id: source.id, schema: true, rows: true });
    const status = await invoke(host, 'mcp_set_enabled', { enabled: true });
    assert.equal(status.running, true);
    assert.equal(status.url, `http://127.0.0.1:${host.mcpPort}/mcp`);
    host.source = source.id;
  } catch (error) {
    // A host that could not be set up must not outlive the test.
    await host.stop();
    throw error;
  }
  answerPageCalls(host);
  return host;
}

async function post(host, route, body) {
  const response = await fetch(host.base + route, { method: 'POST', body: JSON.stringify(body) });
  return response.json();
}

async function invoke(host, cmd, args) {
  const answer = await post(host, '/invoke', { cmd, args });
  if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
  return answer.value;
}

// Plays the page: every drafted query is answered as opened, the way the interface does.
function answerPageCalls(host) {
  host.events = new AbortController();
  host.calls = [];
  (async () => {
    const response = await fetch(host.base + '/events', { signal: host.events.signal });
    const decoder = new TextDecoder();
    let text = '';
    for await (const chunk of response.body) {
      text += decoder.decode(chunk, { stream: true });
      let end;
      while ((end = text.indexOf('\n\n')) >= 0) {
        const block = text.slice(0, end);
        text = text.slice(end + 2);
        const data = block.split('\n').filter((l) => l.startsWith('data: ')).map((l) => l.slice(6)).join('\n');
        if (!data) continue;
        const { event, payload } = JSON.parse(data);
        if (event !== 'mcp://call') continue;
        host.calls.push(payload);
        await invoke(host, 'mcp_respond', {
          id: payload.id,
          result: { content: [{ type: 'text', text: `Draft opened: ${payload.arguments.query}` }] },
        });
      }
    }
  })().catch(() => {});
}

function valueOf(result) {
  assert.notEqual(result.isError, true, JSON.stringify(result));
  return JSON.parse(result.content[0].text);
}

// The same conversation over either transport.
async function converse(client, host) {
  assert.equal(client.getServerVersion().name, 'quor-vane-sql');
  assert.match(client.getInstructions(), /^Work only with sources the user exposed in Quorvane SQL\./);

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), TOOLS);
  assert.deepEqual(tools.filter((t) => !t.annotations.readOnlyHint).map((t) => t.name), ['create_sql_query']);

  const workspace = valueOf(await client.callTool({ name: 'get_sql_workspace', arguments: {} }));
  assert.deepEqual(workspace, { sources: [{ id: host.source, name: 'sales.sqlite', revision: 0, rowsGranted: true }] });

  const schema = valueOf(await client.callTool({ name: 'inspect_sql_schema', arguments: { source: host.source } }));
  assert.deepEqual(schema.map((o) => o.name), ['orders']);
  assert.deepEqual(schema[0].columns.map((c) => c.name), ['id', 'item', 'qty']);

  const run = valueOf(await client.callTool({
    name: 'run_sql_readonly',
    arguments: { source: host.source, query: 'SELECT item, qty FROM orders ORDER BY qty DESC' },
  }));
  assert.deepEqual(run.sets[0].columns, ['item', 'qty']);
  assert.deepEqual(run.sets[0].rows.map((r) => r[0].value), ['coffee', 'tea']);

  const write = await client.callTool({
    name: 'run_sql_readonly', arguments: { source: host.source, query: "DELETE FROM orders" },
  });
  assert.equal(write.isError, true);
  const rows = await invoke(host, 'sql_readonly', { id: host.source, sql: 'SELECT count(*) AS n FROM orders' });
  assert.equal(rows.sets[0].rows[0][0].value, '2');

  const draft = await client.callTool({
    name: 'create_sql_query', arguments: { source: host.source, query: 'UPDATE orders SET qty = 0', window: 'main' },
  });
  assert.notEqual(draft.isError, true, JSON.stringify(draft));
  assert.equal(draft.content[0].text, 'Draft opened: UPDATE orders SET qty = 0');
  assert.equal(draft.content[1].text.startsWith('Window: main ('), true);
  assert.deepEqual(host.calls.at(-1).arguments, { query: 'UPDATE orders SET qty = 0', source: host.source });

  await client.ping();
}

test('MCP client over loopback HTTP', async () => {
  const host = await startHost();
  const client = new Client({ name: 'qvsql-test', version: '1.0.0' });
  try {
    await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${host.mcpPort}/mcp`)));
    await converse(client, host);
  } finally {
    await client.close();
    await host.stop();
  }
});

// The relay to this host's endpoint, as an AI app starts `quorvane-sql --mcp`.
const relayCommand = (host) => ({ command: bin('qvsql-testhost'), args: ['--mcp', '--mcp-port', String(host.mcpPort)] });

test('MCP client over the stdio relay', async () => {
  const host = await startHost();
  const client = new Client({ name: 'qvsql-test', version: '1.0.0' });
  try {
    await client.connect(new StdioClientTransport({ ...relayCommand(host), stderr: 'inherit' }));
    await converse(client, host);
  } finally {
    await client.close();
    await host.stop();
  }
});

// The program's own entry: "--mcp" anywhere among the arguments makes it the relay, which ends
// with its input having written nothing. Started as the desktop program instead, it would fail
// here: there is no display, and no session bus or home of the user's to reach.
test('quorvane-sql is the relay with --mcp anywhere among its arguments', async () => {
  const home = mkdtempSync(path.join(tmpdir(), 'qvsql-mcp-sdk-'));
  try {
    const env = { ...process.env, HOME: home, DISPLAY: '', WAYLAND_DISPLAY: '',
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-bus')}` };
    for (const name of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR']) delete env[name];
    const child = spawn(bin('quorvane-sql'), ['--verbose', '--mcp'], { stdio: ['ignore', 'pipe', 'pipe'], env });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    const [code] = await once(child, 'exit');
    assert.equal(code, 0, output);
    assert.equal(output, '');
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

// The relay driven line by line, as an AI app that speaks raw JSON-RPC would.
function startRelay(host) {
  const { command, args } = relayCommand(host);
  const relay = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  relay.lines = [];
  let text = '';
  relay.stdout.setEncoding('utf8');
  relay.stdout.on('data', (chunk) => {
    text += chunk;
    let end;
    while ((end = text.indexOf('\n')) >= 0) {
      relay.lines.push(text.slice(0, end));
      text = text.slice(end + 1);
    }
  });
  relay.exited = new Promise((resolve) => relay.once('exit', (code) => resolve(code)));
  return relay;
}

/** The relay's lines once it has written `count`, or what it wrote by the time it exits or 10 s pass. */
function waitForLines(relay, count) {
  return new Promise((resolve) => {
    const done = () => {
      relay.stdout.off('data', check);
      relay.off('exit', done);
      clearTimeout(deadline);
      resolve(relay.lines);
    };
    const check = () => relay.lines.length >= count && done();
    const deadline = setTimeout(done, 10_000);
    relay.stdout.on('data', check);
    relay.once('exit', done);
    check();
  });
}

test('stdio relay: blank lines and notifications write nothing, end of input ends it', async () => {
  const host = await startHost();
  try {
    const relay = startRelay(host);
    relay.stdin.write('\n   \r\n{"jsonrpc":"2.0","method":"notifications/initialized"}\n{"jsonrpc":"2.0","id":7,"method":"ping"}\r\n');
    assert.deepEqual(await waitForLines(relay, 1), ['{"id":7,"jsonrpc":"2.0","result":{}}']);
    relay.stdin.write('{not json\n');
    assert.deepEqual(await waitForLines(relay, 2), ['{"id":7,"jsonrpc":"2.0","result":{}}',
      '{"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}']);
    relay.stdin.end();
    assert.equal(await relay.exited, 0);
    assert.equal(relay.lines.length, 2);
  } finally {
    await host.stop();
  }
});

test('stdio relay: input that is not UTF-8 ends it', async () => {
  const host = await startHost();
  try {
    const relay = startRelay(host);
    relay.stdin.write(Buffer.concat([Buffer.from([0x7b, 0xff, 0x7d, 0x0a]), Buffer.from('{"id":1,"method":"ping"}\n')]));
    assert.equal(await relay.exited, 0);
    assert.deepEqual(relay.lines, []);
  } finally {
    await host.stop();
  }
});
