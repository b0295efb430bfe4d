#!/usr/bin/env python3
"""The hosted CI's Windows workflow, read as YAML: its jobs, what each needs and runs, and the artefacts
that go from one to the other and out.

    check_workflow.py WORKFLOW

A Linux job sets up and builds the bundle and uploads the zip; a Windows job, after it, downloads that
artefact, runs run-tests.cmd with --throwaway-machine from the unzipped bundle, and uploads the JUnit
report and the runner's output whatever the tests' result.
"""

import pathlib
import sys

import yaml

failures = []


def check(condition, what):
    print(("ok: " if condition else "FAILED: ") + what)
    if not condition:
        failures.append(what)


def steps_using(job, action):
    return [step for step in job.get("steps", []) if str(step.get("uses", "")).startswith(action + "@")]


def run_text(job):
    return "\n".join(str(step.get("run", "")) for step in job.get("steps", []))


def main():
    path = pathlib.Path(sys.argv[1])
    workflow = yaml.safe_load(path.read_text("utf-8"))
    # YAML 1.1 reads the key "on" as true.
    triggers = workflow.get("on", workflow.get(True))
    check(isinstance(triggers, dict) and {"push", "pull_request"} <= set(triggers), "runs on pushes and pull requests")
    jobs = workflow.get("jobs", {})
    linux = [name for name, job in jobs.items() if "ubuntu" in str(job.get("runs-on", ""))]
    windows = [name for name, job in jobs.items() if "windows" in str(job.get("runs-on", "")) + str(job.get("strategy", ""))]
    check(len(jobs) == 2 and len(linux) == 1 and len(windows) == 1, "one Linux job and one Windows job")
    if failures:
        return 1
    build, test = jobs[linux[0]], jobs[windows[0]]

    for name, job in jobs.items():
        steps = job.get("steps", [])
        check(steps and all(("uses" in step) != ("run" in step) for step in steps),
              f"{name}: every step either uses an action or runs a command")
        check(all("@v" in str(step["uses"]) for step in steps if "uses" in step), f"{name}: every action pinned to a version")

    commands = run_text(build)
    check("bash scripts/setup" in commands and "scripts/test-bundle" in commands,
          "the Linux job sets up and builds the bundle")
    check(commands.index("scripts/setup") < commands.index("scripts/test-bundle"), "setup before the bundle")
    check(steps_using(build, "actions/checkout") != [], "the Linux job checks out the repository")
    uploads = steps_using(build, "actions/upload-artifact")
    check(len(uploads) == 1 and "dist/BDEInstaller-tests-" in uploads[0].get("with", {}).get("path", ""),
          "the Linux job uploads the bundle's zip")
    bundle_artefact = uploads[0].get("with", {}).get("name") if uploads else None

    needs = test.get("needs", [])
    check(linux[0] in ([needs] if isinstance(needs, str) else needs), "the Windows job needs the Linux job")
    matrix_systems = test.get("strategy", {}).get("matrix", {}).get("os", [])
    check(all(str(system).startswith("windows-") for system in matrix_systems) and "matrix.os" in str(test.get("runs-on")),
          "the Windows job runs on each Windows system of its matrix")
    downloads = steps_using(test, "actions/download-artifact")
    check(len(downloads) == 1 and downloads[0].get("with", {}).get("name") == bundle_artefact,
          "the Windows job downloads the bundle's artefact by its name")
    run_step = [step for step in test.get("steps", []) if "run-tests.cmd" in str(step.get("run", ""))]
    check(len(run_step) == 1 and "--throwaway-machine" in run_step[0]["run"].split() and run_step[0].get("shell") == "cmd",
          "the Windows job runs run-tests.cmd --throwaway-machine in cmd")
    check(any("Expand-Archive" in str(step.get("run", "")) and "bundle" in str(step.get("run", "")) for step in test.get("steps", []))
          and run_step and run_step[0]["run"].startswith("bundle\\"), "it unzips the bundle and runs it from there")
    kept = steps_using(test, "actions/upload-artifact")
    check(len(kept) == 1 and kept[0].get("if") == "always()", "the Windows job keeps its artefacts whatever the result")
    kept_paths = kept[0].get("with", {}).get("path", "") if kept else ""
    check("bundle/test-report.xml" in kept_paths and "bundle/test-output.txt" in kept_paths,
          "they are the JUnit report and the runner's output")
    check(kept and "matrix.os" in str(kept[0].get("with", {}).get("name", "")), "one artefact name per system")

    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
