// Drives `corvane mcp` with the official MCP TypeScript SDK client, as an
// AI app would: start it, initialize, list the tools and the prompt, call
// several tools, and check that the plan changed as asked, also as seen
// by a second, fresh session on the same database. A third session goes
// through the older SDK release that speaks protocol 2025-03-26, which many
// AI apps still ship, and refuses a server that answers another version.
// That protocol lets a client send several messages as one JSON-RPC batch;
// no SDK client sends one, so a batch goes in as written, and each reply in
// the array that comes back must pass that SDK release's own schemas.
// Under a later protocol, which took batches out, the batch is refused.
//
//   node client.mjs /path/to/corvane
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, rmSync } from "node:fs";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { Client as OlderClient } from "mcp-sdk-1.12/client/index.js";
import { StdioClientTransport as OlderTransport } from "mcp-sdk-1.12/client/stdio.js";
import {
  LATEST_PROTOCOL_VERSION as OLDER_VERSION,
  CallToolResultSchema as OlderCallToolResult,
  EmptyResultSchema as OlderEmptyResult,
  JSONRPCErrorSchema as OlderError,
  JSONRPCResponseSchema as OlderResponse,
  ListToolsResultSchema as OlderListToolsResult,
} from "mcp-sdk-1.12/types.js";

const program = process.argv[2];
if (!program) {
  console.error("usage: node client.mjs CORVANE");
  process.exit(2);
}

const folder = mkdtempSync(path.join(tmpdir(), "corvane-interop-"));
const env = { ...process.env, CORVANE_DB: path.join(folder, "corvane.sqlite"), TZ: "UTC" };

async function session(Kind = Client, Transport = StdioClientTransport) {
  const transport = new Transport({ command: program, args: ["mcp"], env, stderr: "inherit" });
  const client = new Kind({ name: "corvane-interop", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

function text(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

async function call(client, name, args, { fails = false } = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(Boolean(result.isError), fails, `${name}: ${text(result)}`);
  return text(result);
}

// `corvane mcp` spoken to line by line, for messages no SDK client sends.
// Each message is followed by a ping, so that one left unanswered fails
// here (the ping's reply comes first) instead of waiting for ever.
function raw() {
  const child = spawn(program, ["mcp"], { env, stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  let pings = 0;
  const next = async () => {
    const { value, done } = await lines.next();
    assert.ok(!done, "the server ended without answering");
    return JSON.parse(value);
  };
  return {
    async ask(message) {
      const ping = { jsonrpc: "2.0", id: `after-${++pings}`, method: "ping" };
      child.stdin.write(JSON.stringify(message) + "\n" + JSON.stringify(ping) + "\n");
      const reply = await next();
      assert.notDeepEqual(reply, { jsonrpc: "2.0", id: ping.id, result: {} }, `no reply to ${JSON.stringify(message)}`);
      assert.deepEqual(await next(), { jsonrpc: "2.0", id: ping.id, result: {} });
      return reply;
    },
    tell(message) {
      child.stdin.write(JSON.stringify(message) + "\n");
    },
    async close() {
      child.stdin.end();
      const [status] = await once(child, "exit");
      assert.equal(status, 0);
    },
  };
}

async function handshake(server, protocolVersion) {
  const init = await server.ask({
    jsonrpc: "2.0",
    id: 0,
    method: "initialize",
    params: { protocolVersion, capabilities: {}, clientInfo: { name: "corvane-interop", version: "1.0.0" } },
  });
  assert.equal(init.result.protocolVersion, protocolVersion);
  server.tell({ jsonrpc: "2.0", method: "notifications/initialized" });
}

async function batches() {
  const older = raw();
  await handshake(older, OLDER_VERSION);
  const replies = await older.ask([
    { jsonrpc: "2.0", id: 1, method: "ping" },
    { jsonrpc: "2.0", method: "notifications/roots/list_changed" },
    { jsonrpc: "2.0", id: "list", method: "tools/list" },
    { jsonrpc: "2.0", id: 3, method: "tools/call", params: { name: "list_day", arguments: {} } },
    { jsonrpc: "2.0", id: 4, method: "resources/list" },
  ]);
  assert.ok(Array.isArray(replies), JSON.stringify(replies));
  assert.deepEqual(replies.map((r) => r.id), [1, "list", 3, 4]);
  for (const reply of replies.slice(0, 3)) OlderResponse.parse(reply);
  OlderEmptyResult.parse(replies[0].result);
  assert.equal(OlderListToolsResult.parse(replies[1].result).tools.length, 27);
  const day = OlderCallToolResult.parse(replies[2].result);
  assert.equal(Boolean(day.isError), false);
  assert.match(text(day), /\[x\] Call Anna/);
  assert.equal(OlderError.parse(replies[3]).error.code, -32601);
  await older.close();

  // Batches left the protocol in 2025-06-18: refused as JSON-RPC 2.0
  // refuses a request it cannot take, under no id.
  const newer = raw();
  await handshake(newer, "2025-06-18");
  const refused = await newer.ask([{ jsonrpc: "2.0", id: 1, method: "ping" }]);
  assert.deepEqual(refused, { jsonrpc: "2.0", id: null, error: { code: -32600, message: "Invalid request" } });
  assert.deepEqual(await newer.ask({ jsonrpc: "2.0", id: 2, method: "ping" }), { jsonrpc: "2.0", id: 2, result: {} });
  await newer.close();
}

async function main() {
  const client = await session();
  assert.deepEqual(client.getServerVersion(), { name: "corvane", version: "1.0.1" });
  assert.deepEqual(client.getServerCapabilities(), { tools: {}, prompts: {} });
  assert.match(client.getInstructions(), /^Corvane keeps the user's daily checklists\./);
  await client.ping();

  const { tools } = await client.listTools();
  assert.equal(tools.length, 27);
  assert.equal(tools[0].name, "add_tasks");
  assert.equal(tools[26].name, "search_notes");
  assert.equal(tools.filter((t) => t.annotations.readOnlyHint).length, 9);

  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), ["close_my_day"]);
  const prompt = await client.getPrompt({ name: "close_my_day" });
  assert.match(prompt.messages[0].content.text, /^Help me close my day in Corvane\./);

  const added = await call(client, "add_tasks", { tasks: ["Write the report #work", "Call Anna"] });
  assert.match(added, /\[ \] Write the report #work/);
  assert.match(added, /\[ \] Call Anna/);

  const done = await call(client, "set_task_done", { text: "Call Anna" });
  assert.match(done, /\[x\] Call Anna/);

  const work = await call(client, "list_day", { labels: ["work"] });
  assert.match(work, /Write the report/);
  assert.doesNotMatch(work, /Call Anna/);

  const moved = await call(client, "move_task", { text: "Write the report #work", from: "today", to: "tomorrow" });
  assert.match(moved, /Write the report #work/);

  // A text cut in the middle of an emoji: JSON.stringify writes the lone
  // half as an escape, which the server reads as U+FFFD.
  const cut = await call(client, "add_tasks", { tasks: ["Buy flowers \ud83d"], date: "yesterday" });
  assert.match(cut, /\[ \] Buy flowers \ufffd/);

  const missing = await call(client, "set_task_done", { text: "No such task" }, { fails: true });
  assert.match(missing, /^No task "No such task" on that day\./);
  const unknown = await call(client, "fly", {}, { fails: true });
  assert.equal(unknown, 'Unknown tool "fly".');

  await call(client, "add_routine", { text: "Water the plants", rule: { unit: "day" } });
  const routines = await call(client, "list_routines", {});
  assert.match(routines, /Water the plants/);
  await client.close();

  // A new session sees what the first one wrote.
  const again = await session();
  const today = await call(again, "list_day", {});
  assert.match(today, /\[x\] Call Anna/);
  assert.match(today, /Water the plants/);
  assert.doesNotMatch(today, /Write the report/);
  const tomorrow = await call(again, "list_day", { date: "tomorrow" });
  assert.match(tomorrow, /\[ \] Write the report #work/);
  await again.close();

  // The older client asks for its own version and must get it back.
  assert.equal(OLDER_VERSION, "2025-03-26");
  const older = await session(OlderClient, OlderTransport);
  assert.deepEqual(older.getServerVersion(), { name: "corvane", version: "1.0.1" });
  await older.ping();
  const listed = await older.listTools();
  assert.equal(listed.tools.length, 27);
  const seen = await older.callTool({ name: "list_day", arguments: {} });
  assert.equal(Boolean(seen.isError), false);
  assert.match(text(seen), /\[x\] Call Anna/);
  await older.close();

  await batches();
}

try {
  await main();
  console.log("interop: the SDK client and corvane mcp agree");
} finally {
  rmSync(folder, { recursive: true, force: true });
}
