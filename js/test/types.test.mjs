// The package's types take the calls its README shows and refuse wrong
// ones: test/types-check.mts compiles under tsc --strict, and each of its
// expected errors comes.
import { strict as assert } from "node:assert";
import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const js = join(dirname(fileURLToPath(import.meta.url)), "..");

test("the types compile as the README uses them", () => {
  const tsc = join(js, "node_modules", "typescript", "bin", "tsc");
  const args = ["--noEmit", "--strict", "--module", "nodenext", "--moduleResolution", "nodenext",
    "--target", "es2022", "--lib", "es2022,dom", join(js, "test", "types-check.mts")];
  let output = "";
  try {
    output = execFileSync("node", [tsc, ...args], { cwd: js, encoding: "utf8" });
  } catch (e) {
    output = `${e.stdout}${e.stderr}`;
    assert.fail(output);
  }
  assert.equal(output, "");
});
