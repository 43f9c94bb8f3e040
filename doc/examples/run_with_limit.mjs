// Runs programs under a time limit through zelvan-proc and tells what happened to each.
// Standard library only; runs on Node 18 and 20.
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const TOOL = process.env.ZELVAN_PROC ?? "zelvan-proc";

// The limit as the tool writes it back. String() gives the shortest form, in plain notation
// for limits from 0.000001 to 1e21 seconds.
const limitText = (seconds) => String(seconds);

// Runs argv under the limit, with an optional input, environment entries ("KEY=VALUE") and
// working directory, and resolves to the tool's document. Every value is written --name=value:
// as a separate word, a value that begins with "-" would be read as an option.
function execWithLimit(argv, seconds, { stdin, env = [], cwd } = {}) {
  const words = ["exec", `--timeout=${limitText(seconds)}`, `--cmd=${argv[0]}`];
  for (const arg of argv.slice(1)) words.push(`--arg=${arg}`);
  for (const entry of env) words.push(`--env=${entry}`);
  if (stdin !== undefined) words.push(`--stdin=${stdin}`);
  if (cwd !== undefined) words.push(`--cwd=${cwd}`);
  return new Promise((resolve, reject) => {
    // No `timeout` option: killing the tool would leave its child running and lose the
    // output; the tool ends the child itself when the limit passes. maxBuffer is raised
    // from its 1 MiB default, past which Node kills the tool: the line holds the whole
    // capture, and escaping can make it up to six times the captured bytes.
    const options = { maxBuffer: 1024 * 1024 * 1024, encoding: "utf8" };
    execFile(TOOL, words, options, (error, stdout, stderr) => {
      if (error) {
        // error.code: 2 for a rejected command line, 101 for an internal failure, or a
        // string such as ENOENT when the tool itself could not be started.
        reject(new Error(`zelvan-proc failed (${error.code}): ${stderr}`));
      } else {
        resolve(JSON.parse(stdout));
      }
    });
  });
}

// One of: completed, exit N, signal, timed out, failed to start, wait failed.
function classify(document, seconds) {
  if (document.success) return "completed";
  if (document.return_code > 0) return `exit ${document.return_code}`;
  const { stderr, stdout } = document;
  // A child may print the time-out message itself and then die of a signal; a real time-out
  // also took at least the whole limit.
  const timedOutPrefix = `Command timed out after ${limitText(seconds)} seconds\n`;
  if (stderr.startsWith(timedOutPrefix) && document.duration_ms >= seconds * 1000) {
    return "timed out";
  }
  if (stdout === "" && /^Failed to spawn: .* \(os error \d+\)$/.test(stderr)) {
    return "failed to start";
  }
  if (stdout === "" && /^Wait failed: .* \(os error \d+\)$/.test(stderr)) return "wait failed";
  return "signal";
}

const impostor = "echo 'Command timed out after 5 seconds' >&2; kill -KILL $$";
const cases = [
  ["echo", ["echo", "hello"], 10],
  ["exit 3", ["sh", "-c", "exit 3"], 10],
  ["SIGTERM", ["sh", "-c", "kill -TERM $$"], 10],
  ["sleep 5", ["sleep", "5"], 0.5],
  ["impostor", ["sh", "-c", impostor], 5],
  ["missing", ["no-such-program"], 10],
];
for (const [label, argv, seconds] of cases) {
  console.log(`${label}: ${classify(await execWithLimit(argv, seconds), seconds)}`);
}

// 3 MB of NUL bytes are written as 18 MB of "\u0000" escapes: far past the default maxBuffer.
const large = await execWithLimit(["head", "-c", "3000000", "/dev/zero"], 60);
console.log(`large: ${classify(large, 60)}, ${large.stdout.length} characters captured`);

// Data that begins with "-": an argument, an input, an environment entry and a folder.
const show = `const { basename } = require("node:path");
  const input = require("node:fs").readFileSync(0, "utf8");
  console.log(process.argv[1], input, process.env["-flag"], basename(process.cwd()));`;
const scratch = mkdtempSync(join(tmpdir(), "dashes-"));
try {
  process.chdir(scratch);
  mkdirSync("-folder");
  const options = { stdin: "-payload", env: ["-flag=-on"], cwd: "-folder" };
  const shown = await execWithLimit([process.execPath, "-e", show, "--", "-word"], 10, options);
  console.log(`dashes: ${classify(shown, 10)}, ${shown.stdout.trim()}`);
} finally {
  rmSync(scratch, { recursive: true });
}
