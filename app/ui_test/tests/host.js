// One command host per test: the program on a temporary database, spoken
// to line by line (the protocol of app/host/lines.h). Answers are matched
// to their calls by id; event lines go to whoever listens.
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const readline = require("readline");

function hostProgram() {
  const program = process.env.CORVANE_HOST;
  if (!program) throw new Error("CORVANE_HOST names the corvane-host program to test against");
  return program;
}

class Host {
  constructor({ lang = "en", clock = null, tz = "Europe/Warsaw", places = null, syncFolder = null } = {}) {
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-ui-"));
    const args = ["--db", path.join(this.folder, "corvane.sqlite")];
    if (clock !== null) args.push("--clock", String(clock));
    // The system's place search, played by a file of places it finds.
    if (places !== null) {
      fs.writeFileSync(path.join(this.folder, "places.json"), JSON.stringify(places));
      args.push("--places", path.join(this.folder, "places.json"));
    }
    // The sync folder chooser's answer: a folder of the test's own (none:
    // the chooser is cancelled).
    if (syncFolder !== null) args.push("--sync-folder", path.join(this.folder, syncFolder));
    const env = { ...process.env, TZ: tz, CORVANE_LANG: lang, HOME: this.folder, XDG_DATA_HOME: this.folder };
    this.child = spawn(hostProgram(), args, { env, stdio: ["pipe", "pipe", "pipe"] });
    this.stderr = "";
    this.child.stderr.on("data", (d) => { this.stderr += d; });
    this.next = 1;
    this.waiting = new Map();
    this.eventHandlers = [];
    this.exited = new Promise((resolve) => this.child.on("exit", resolve));
    readline.createInterface({ input: this.child.stdout }).on("line", (line) => this.read(line));
  }

  read(line) {
    const message = JSON.parse(line);
    if ("event" in message) {
      for (const handler of this.eventHandlers) handler(message);
      return;
    }
    const waiter = this.waiting.get(message.id);
    if (!waiter) return;
    this.waiting.delete(message.id);
    waiter(message);
  }

  // Sends one line (an object without its id) and gives the whole answer
  // line: {"id", "ok"} or {"id", "err"}.
  send(message) {
    const id = this.next++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.child.stdin.write(JSON.stringify({ id, ...message }) + "\n");
    });
  }

  // The answer's value; a refusal throws its message.
  async ask(message) {
    const answer = await this.send(message);
    if ("err" in answer) throw new Error(answer.err);
    return answer.ok;
  }

  onEvent(handler) {
    this.eventHandlers.push(handler);
  }

  async close() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 10000);
    await this.exited;
    clearTimeout(timer);
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

module.exports = { Host };
