import { beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { MainWindow } from "../MainWindow";
import type { FakeNative } from "../../testing/fakeNative";
import { click, key, mount, settle, setWidth, type, typeAndEnter, useFakeNative, type Mounted } from "../../testing/render";
import { LOG_BATCH_MS } from "../../hooks/useCommLog";

let native: FakeNative;

const ROWS = [
  ["Program:Main.Tag1", "DINT", { Dint: 7 }],
  ["Program:Main.Tag3", "BOOL", { Bool: true }],
];

function logLines(t: Mounted): string[] {
  return t.allByTestId("log-row").map((row) => `${row.children[1].textContent} ${row.children[2].textContent}`);
}

function tableRows(t: Mounted): string[][] {
  return t.allByTestId("adapter-table-row").map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent ?? ""));
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
}

// Batched adapter lines reach the log after the batch time (a real timer):
// waited for, bounded, however late a busy machine runs that timer.
async function batchDelivered(t: Mounted, lines: string[]) {
  const arrived = () => JSON.stringify(logLines(t).slice(-lines.length)) === JSON.stringify(lines);
  for (let waited = 0; waited < 40 * LOG_BATCH_MS && !arrived(); waited += LOG_BATCH_MS) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, LOG_BATCH_MS));
    });
  }
}

async function adapterMode(): Promise<Mounted> {
  const t = await mount(<MainWindow />);
  await click(t.byTestId("mode-adapter"));
  return t;
}

async function started(template = ""): Promise<Mounted> {
  const t = await adapterMode();
  if (template) await type(t.byTestId<HTMLSelectElement>("sim-template"), template);
  await click(t.byTestId("sim-start"));
  await settle();
  return t;
}

const serverLogListeners = () => [...native.listeners.values()].filter((l) => l.event === "server-log").length;

useFakeNative((n) => (native = n), { intervals: true, width: 1280 });

beforeEach(() => {
  native.on("sim_start", (args) => ({ port: args.port }));
  native.on("sim_stop", () => null);
  native.on("server_read_tags", () => ROWS);
});

describe("adapter sidebar", () => {
  it("offers the templates, describes the chosen one and locks port and template while running", async () => {
    const t = await adapterMode();
    expect(t.byTestId("adapter-table").textContent).toBe("Configure and start the server to view tags");
    const select = t.byTestId<HTMLSelectElement>("sim-template");
    expect([...select.options].map((o) => o.textContent)).toEqual(["Default tags", "MotorDrive-1 (ABB ACS880)", "TankFarm-1 (Storage Tank)"]);
    expect(t.queryByTestId("sim-template-info")).toBeNull();
    await type(select, "tank");
    expect(t.byTestId("sim-template-info").innerHTML).toBe("Storage tank with level, temperature, pressure, pump, valves<br>8 tags");
    await type(select, "motor");
    await type(t.byTestId<HTMLInputElement>("sim-port"), "50123");
    expect(t.queryByTestId("sim-stop")).toBeNull();
    await click(t.byTestId("sim-start"));
    await settle();

    const [start] = native.callsOf("sim_start");
    expect(start.args.port).toBe(50123);
    expect((start.args.points as unknown[]).length).toBe(12);
    expect((start.args.udts as unknown[]).length).toBe(1);
    // the log, the sidebar and the device panel count the same: 12 points, and the one structure beside them
    expect(logLines(t).at(-1)).toBe("── Simulator started on port 50123 (12 tags and 1 structure tag)");
    expect(t.byTestId("mode-adapter").textContent).toBe("Adapter ●");
    expect(t.byTestId<HTMLInputElement>("sim-port").disabled).toBe(true);
    expect(t.byTestId<HTMLSelectElement>("sim-template").disabled).toBe(true);
    expect(t.byTestId<HTMLInputElement>("sim-refresh").disabled).toBe(false);
    expect(t.byTestId("sim-stop").textContent).toBe("Stop Simulator");
    expect(t.byTestId("open-panel").textContent).toBe("Open Control Panel");
    expect(t.byTestId("sim-tags-title").textContent).toBe("Tags (12) · Structures (1)");
    expect(t.byTestId("status-bar").textContent).toBe("Simulator running on port 50123");
    expect(t.byTestId("sim-connect-hint").textContent).toBe("External clients can connect on port 50123 to read/write tags.");
    expect(t.byTestId("adapter-table-empty").textContent).toBe("No data");
    expect(t.byTestId("topbar-disconnect")).toBeTruthy();
  });

  it("starts the default tags on the default port with three points and no structures", async () => {
    const t = await started();
    expect(native.callsOf("sim_start")[0].args).toMatchObject({ port: 44818, udts: [] });
    expect((native.callsOf("sim_start")[0].args.points as unknown[]).length).toBe(3);
    expect(logLines(t).at(-1)).toBe("── Simulator started on port 44818 (3 tags)");
  });

  it("a rejected start is logged and leaves the simulator stopped", async () => {
    native.on("sim_start", () => {
      throw "Address in use";
    });
    const t = await started();
    expect(logLines(t).at(-1)).toBe("✗ Simulator start failed: Address in use");
    expect(t.byTestId("sim-start")).toBeTruthy();
    expect(t.byTestId("mode-adapter").textContent).toBe("Adapter");
  });

  it("Start is disabled while its call is pending: a double click starts once", async () => {
    const t = await adapterMode();
    const calls = () => native.callsOf("sim_start").length;
    // Without an answer the call stays pending until the test answers it.
    native.on("sim_start", undefined as never);
    await click(t.byTestId("sim-start"));
    await click(t.byTestId("sim-start"));
    expect(calls()).toBe(1);
    // disabled, yet focusable: the focus it has stays where Stop will come
    expect(t.byTestId("sim-start").getAttribute("aria-disabled")).toBe("true");
    native.resolve(native.pending().find((c) => c.cmd === "sim_start")!.id, { port: 44818 });
    await settle();
    expect(t.byTestId("sim-stop")).toBeTruthy();
  });

  it("Stop logs and empties the table; a rejected stop changes nothing", async () => {
    const t = await started();
    await advance(1000);
    expect(tableRows(t)).toHaveLength(2);
    native.on("sim_stop", () => {
      throw "busy";
    });
    await click(t.byTestId("sim-stop"));
    await settle();
    expect(logLines(t).at(-1)).toBe("✗ Simulator stop failed: busy");
    expect(tableRows(t)).toHaveLength(2);
    native.on("sim_stop", () => null);
    // TopBar's disconnect stops the simulator in adapter mode.
    await click(t.byTestId("topbar-disconnect"));
    await settle();
    expect(logLines(t).at(-1)).toBe("── Simulator stopped");
    expect(t.byTestId("adapter-table").textContent).toBe("Configure and start the server to view tags");
  });

  it("Open Control Panel asks for the window and ignores a refusal", async () => {
    native.on("open_device_panel", () => {
      throw "no display";
    });
    const t = await started();
    const before = logLines(t);
    await click(t.byTestId("open-panel"));
    await settle();
    expect(native.callsOf("open_device_panel")).toHaveLength(1);
    expect(logLines(t)).toEqual(before);
  });
});

describe("adapter mode in the compact layout", () => {
  it("marks the Connect tab while the simulator runs and shows the adapter table under Data", async () => {
    setWidth(767);
    const t = await started();
    const tab = t.byTestId("compact-tab-connect");
    expect(tab.querySelector("span[aria-hidden]")).not.toBeNull();
    await click(t.byTestId("compact-tab-data"));
    await advance(1000);
    expect(tableRows(t)).toHaveLength(2);
    await click(t.byTestId("compact-tab-connect"));
    await click(t.byTestId("sim-stop"));
    await settle();
    expect(t.byTestId("compact-tab-connect").querySelector("span[aria-hidden]")).toBeNull();
  });
});

describe("adapter refresh", () => {
  it("reads one period after the start, not at once, and shows upper-case types and formatted values", async () => {
    const t = await started();
    expect(native.callsOf("server_read_tags")).toHaveLength(0);
    await advance(999);
    expect(native.callsOf("server_read_tags")).toHaveLength(0);
    await advance(1);
    expect(tableRows(t)).toEqual([
      ["Program:Main.Tag1", "DINT", "7"],
      ["Program:Main.Tag3", "BOOL", "On"],
    ]);
    expect(t.byTestId("sim-tags-title").textContent).toBe("Tags (3)");
    await click(t.byTestId("toggle-hex"));
    expect(tableRows(t)[0][2]).toBe("0x7");
  });

  it("names a structure row by its template and opens no write for it; the other rows open theirs", async () => {
    native.on("server_read_tags", () => [
      ["Program:Main.Motor1.DriveInfo", "STRUCT DriveInfo", { Bytes: [0, 64, 181, 68] }],
      ["Program:Main.Motor1.Mode", "DINT", { Dint: 2 }],
      ["Untemplated", "STRUCT", { Bytes: [] }],
    ]);
    const t = await started("motor");
    await advance(1000);
    expect(tableRows(t)).toEqual([
      ["Program:Main.Motor1.DriveInfo", "STRUCT DriveInfo", "00 40 b5 44"],
      ["Program:Main.Motor1.Mode", "DINT", "2"],
      ["Untemplated", "STRUCT", ""],
    ]);
    const [drive, mode, untemplated] = t.allByTestId("adapter-table-row");
    for (const row of [drive, untemplated]) {
      await click(row);
      await key(row, "Enter");
      expect(t.queryByTestId("write-dialog")).toBeNull();
    }
    await click(mode);
    expect(t.byTestId("write-address").textContent).toBe("Program:Main.Motor1.Mode");
    expect(t.byTestId<HTMLSelectElement>("write-type").value).toBe("dint");
    expect(native.callsOf("server_write_tag")).toHaveLength(0);
  });

  it("restarts with a new period, at least 100 ms", async () => {
    await started();
    await advance(600);
    const field = document.querySelector<HTMLInputElement>('[data-testid="sim-refresh"]')!;
    await typeAndEnter(field, "50");
    await advance(99);
    expect(native.callsOf("server_read_tags")).toHaveLength(0);
    await advance(1);
    expect(native.callsOf("server_read_tags")).toHaveLength(1);
    await typeAndEnter(field, "");
    await advance(100);
    expect(native.callsOf("server_read_tags")).toHaveLength(2);
    await typeAndEnter(field, "2000");
    await advance(1999);
    expect(native.callsOf("server_read_tags")).toHaveLength(2);
    await advance(1);
    expect(native.callsOf("server_read_tags")).toHaveLength(3);
  });

  it.each(["3000000000", "1e30", "2147483648"])("a period of %s ms is held to 2147483647 ms, not wrapped to full speed", async (typed) => {
    await started();
    const field = document.querySelector<HTMLInputElement>('[data-testid="sim-refresh"]')!;
    await typeAndEnter(field, typed);
    expect(field.value).toBe("2147483647");
    await advance(60_000);
    expect(native.callsOf("server_read_tags")).toHaveLength(0);
  });

  it("stops in scanner mode and resumes on return; other rejections keep the rows", async () => {
    const t = await started();
    await advance(1000);
    await click(t.byTestId("mode-scanner"));
    await advance(5000);
    expect(native.callsOf("server_read_tags")).toHaveLength(1);
    await click(t.byTestId("mode-adapter"));
    expect(tableRows(t)).toHaveLength(2);
    native.on("server_read_tags", () => {
      throw "Lock poisoned";
    });
    await advance(1000);
    expect(native.callsOf("server_read_tags")).toHaveLength(2);
    expect(tableRows(t)).toHaveLength(2);
  });

  it("skips a tick while the last read is still out", async () => {
    await started();
    native.on("server_read_tags", undefined as never);
    await advance(1000);
    await advance(3000);
    expect(native.callsOf("server_read_tags")).toHaveLength(1);
    native.resolve(native.callsOf("server_read_tags")[0].id, ROWS);
    await settle();
    await advance(1000);
    expect(native.callsOf("server_read_tags")).toHaveLength(2);
  });

  it("a simulator stopped elsewhere brings the main window to its stopped state", async () => {
    const t = await started("motor");
    await advance(1000);
    native.on("server_read_tags", () => {
      throw "Server not running";
    });
    await advance(1000);
    expect(logLines(t).at(-1)).toBe("── Simulator stopped");
    expect(t.byTestId("adapter-table").textContent).toBe("Configure and start the server to view tags");
    expect(t.byTestId("mode-adapter").textContent).toBe("Adapter");
    expect(t.byTestId("sim-start")).toBeTruthy();
    await advance(3000);
    expect(native.callsOf("server_read_tags")).toHaveLength(2);
    expect(native.callsOf("sim_stop")).toHaveLength(0);
  });

  it.each(["adapter", "scanner"])("a stop from the device panel shows at once in %s mode", async (shownMode) => {
    const t = await started("motor");
    await click(t.byTestId(`mode-${shownMode}`));
    expect(t.byTestId("mode-adapter").textContent).toBe("Adapter ●");
    // the last snapshot the stop sends to every window
    native.emit("sim-tick", { port: 44818, running: false, points: [] });
    await settle();
    expect(t.byTestId("mode-adapter").textContent).toBe("Adapter");
    expect(logLines(t).filter((l) => l.includes("Simulator stopped"))).toEqual(["── Simulator stopped"]);
    await click(t.byTestId("mode-adapter"));
    expect(t.byTestId("adapter-table").textContent).toBe("Configure and start the server to view tags");
    expect(native.callsOf("server_read_tags")).toHaveLength(0);
  });

  it("its own Stop, told both by the event and the answer, logs one stop", async () => {
    native.on("sim_stop", () => {
      native.emit("sim-tick", { port: 44818, running: false, points: [] });
      return null;
    });
    const t = await started();
    await click(t.byTestId("sim-stop"));
    await settle();
    expect(logLines(t).filter((l) => l.includes("Simulator stopped"))).toEqual(["── Simulator stopped"]);
    // running snapshots change nothing
    await click(t.byTestId("sim-start"));
    await settle();
    native.emit("sim-tick", { port: 44818, running: true, points: [] });
    await settle();
    expect(t.byTestId("mode-adapter").textContent).toBe("Adapter ●");
  });
});

describe("adapter activity log", () => {
  it("logs server-log entries by service while adapter mode shows a running simulator", async () => {
    const t = await adapterMode();
    expect(serverLogListeners()).toBe(0);
    await click(t.byTestId("sim-start"));
    await settle();
    expect(serverLogListeners()).toBe(1);
    for (const [service, message] of [["read", "Read Program:Main.Tag1"], ["write", "Write Program:Main.Tag2"], ["browse", "Browse 3 tags"]]) {
      native.emit("server-log", { timestamp: 1, service, tag_name: "x", message });
    }
    const lines = ["RX Read Program:Main.Tag1", "TX Write Program:Main.Tag2", "── Browse 3 tags"];
    await batchDelivered(t, lines);
    expect(logLines(t).slice(-3)).toEqual(lines);
    await click(t.byTestId("mode-scanner"));
    await settle();
    expect(serverLogListeners()).toBe(0);
    await click(t.byTestId("mode-adapter"));
    await settle();
    expect(serverLogListeners()).toBe(1);
  });
});
