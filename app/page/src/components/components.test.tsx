import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { ConnectionForm, type FieldValues } from "./ConnectionForm";
import { DataTable, sortRows } from "./DataTable";
import { HexDump, hexDumpRows } from "./HexDump";
import { CARD_SHADOW, resetCardShadow } from "./cardShadow";
import { Modal, MODAL_SIZES } from "./Modal";
import { NumberField, TYPING_REST_MS } from "./NumberField";
import { StatusBar } from "./StatusBar";
import { TopBar } from "./TopBar";
import { blur, click, dblclick, fakeClipboard, focus, mount, submit, type, unmountAll } from "../testing/render";
import { CONNECTION_FIELDS } from "../views/main/connectionFields";
import { HOST_EMPTY_TEXT, HOST_NOT_ADDRESS_TEXT, PORT_RANGE_TEXT } from "../lib/connectionChecks";

afterEach(() => {
  vi.useRealTimers();
  unmountAll();
});

const columns = [
  { key: "name", label: "Name" },
  { key: "value", label: "Value" },
  { key: "drawn", label: "" },
];

function shownNames(host: HTMLElement): string[] {
  return [...host.querySelectorAll("tbody tr")].map((tr) => tr.querySelector("td")!.textContent ?? "");
}

describe("DataTable", () => {
  it.each([
    [["Tag10", "Tag9", "Tag1"], "asc", ["Tag1", "Tag9", "Tag10"]],
    [["Tag10", "Tag9", "Tag1"], "desc", ["Tag10", "Tag9", "Tag1"]],
    [["192.168.1.10", "192.168.1.9", "10.0.0.1"], "asc", ["10.0.0.1", "192.168.1.9", "192.168.1.10"]],
  ] as const)("sorts %j %s naturally", (names, dir, expected) => {
    expect(sortRows(names.map((name) => ({ name })), "name", dir).map((r) => r.name)).toEqual(expected);
  });

  it("keeps equal and missing values in their given order in both directions", () => {
    const rows = [
      { name: "b", id: 1 },
      { name: "a", id: 2 },
      { name: "b", id: 3 },
      { id: 4 },
    ];
    expect(sortRows(rows, "name", "asc").map((r) => r.id)).toEqual([4, 2, 1, 3]);
    expect(sortRows(rows, "name", "desc").map((r) => r.id)).toEqual([1, 3, 2, 4]);
    expect(sortRows(rows, "drawn", "desc").map((r) => r.id)).toEqual([1, 2, 3, 4]);
  });

  it("widens a column to a header that does not fit its width, and only such a column", async () => {
    // jsdom lays nothing out: the headers report the widths a browser would (the
    // content and left padding; the right padding of 12 px is added).
    const natural: Record<string, number> = { Elements: 92, Type: 60 };
    const scroll = vi.spyOn(HTMLElement.prototype, "scrollWidth", "get").mockImplementation(function (this: HTMLElement) {
      return natural[this.textContent ?? ""] ?? 0;
    });
    const client = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
      return this.tagName === "TH" ? 80 : 0;
    });
    const t = await mount(
      <DataTable
        columns={[
          { key: "elements", label: "Elements", width: "80px" },
          { key: "type", label: "Type", width: "80px" },
          { key: "value", label: "Value" },
        ]}
        data={[{ elements: 1, type: "DINT", value: 5 }]}
      />,
    );
    const widths = () => [...t.host.querySelectorAll("col")].map((c) => c.style.width);
    expect(widths()).toEqual(["104px", "80px", ""]);
    // Once wide enough the header fits; the column keeps its grown width.
    client.mockImplementation(function (this: HTMLElement) {
      return this.tagName === "TH" ? 104 : 0;
    });
    await click(t.host.querySelectorAll("th")[1]);
    expect(widths()).toEqual(["104px", "80px", ""]);
    scroll.mockRestore();
    client.mockRestore();
  });

  it("sorts on header clicks, flips on the second and marks the header", async () => {
    const data = [{ name: "Tag10" }, { name: "Tag9" }, { name: "Tag1" }];
    const t = await mount(<DataTable columns={columns} data={data} />);
    const header = t.host.querySelectorAll("th")[0];
    expect(header.hasAttribute("aria-sort")).toBe(false);
    expect(shownNames(t.host)).toEqual(["Tag10", "Tag9", "Tag1"]);
    await click(header);
    expect(header.getAttribute("aria-sort")).toBe("ascending");
    expect(header.textContent).toBe("Name▲");
    expect(shownNames(t.host)).toEqual(["Tag1", "Tag9", "Tag10"]);
    await click(header);
    expect(header.getAttribute("aria-sort")).toBe("descending");
    expect(shownNames(t.host)).toEqual(["Tag10", "Tag9", "Tag1"]);
    // The caller's array is never reordered.
    expect(data.map((r) => r.name)).toEqual(["Tag10", "Tag9", "Tag1"]);
  });

  it("reports the shown index on row clicks and copies the raw value on double click", async () => {
    const copied = fakeClipboard();
    const onRowClick = vi.fn();
    const t = await mount(
      <DataTable<Record<string, unknown>>
        columns={columns}
        data={[{ name: "B", value: 7 }, { name: "A" }]}
        onRowClick={onRowClick}
        renderCell={(key, row) => (key === "value" ? `drawn ${String(row.value)}` : String(row[key] ?? ""))}
      />,
    );
    await click(t.host.querySelectorAll("th")[0]);
    const cells = t.host.querySelectorAll("tbody tr:first-child td");
    expect(cells[1].textContent).toBe("drawn undefined");
    expect(cells[1].getAttribute("title")).toBe("Double-click to copy");
    await click(cells[0]);
    expect(onRowClick).toHaveBeenLastCalledWith({ name: "A" }, 0);
    await dblclick(t.host.querySelectorAll("tbody tr")[1].querySelectorAll("td")[1]);
    await dblclick(cells[1]);
    expect(copied).toEqual(["7", ""]);
  });

  it("keeps a sorted table in order while new data changes other columns, and sorts again when the sorted one changes", async () => {
    const at = (values: number[]) => ["Tag10", "Tag9", "Tag1"].map((name, i) => ({ name, value: values[i] }));
    const shown = (host: HTMLElement) => [...host.querySelectorAll("tbody tr")].map((tr) => [...tr.querySelectorAll("td")].slice(0, 2).map((td) => td.textContent).join("="));
    const t = await mount(<DataTable columns={columns} data={at([1, 2, 3])} />);
    await click(t.host.querySelectorAll("th")[0]);
    expect(shown(t.host)).toEqual(["Tag1=3", "Tag9=2", "Tag10=1"]);
    await t.rerender(<DataTable columns={columns} data={at([4, 5, 6])} />);
    expect(shown(t.host)).toEqual(["Tag1=6", "Tag9=5", "Tag10=4"]);
    await click(t.host.querySelectorAll("th")[1]);
    expect(shown(t.host)).toEqual(["Tag10=4", "Tag9=5", "Tag1=6"]);
    await t.rerender(<DataTable columns={columns} data={at([9, 5, 6])} />);
    expect(shown(t.host)).toEqual(["Tag9=5", "Tag1=6", "Tag10=9"]);
  });

  it("draws again only the rows whose fields changed", async () => {
    const drawnRows: unknown[] = [];
    const renderCell = (key: string, row: Record<string, unknown>) => {
      if (key === "name") drawnRows.push(row.name);
      return String(row[key] ?? "");
    };
    const data = [{ name: "A", value: 1 }, { name: "B", value: 2 }, { name: "C", value: 3 }];
    const t = await mount(<DataTable columns={columns} data={data} renderCell={renderCell} />);
    expect(drawnRows).toEqual(["A", "B", "C"]);
    drawnRows.length = 0;
    // new objects, one changed field
    await t.rerender(<DataTable columns={columns} data={[{ name: "A", value: 1 }, { name: "B", value: 7 }, { name: "C", value: 3 }]} renderCell={renderCell} />);
    expect(drawnRows).toEqual(["B"]);
    expect(t.host.querySelectorAll("tbody tr")[1].querySelectorAll("td")[1].textContent).toBe("7");
    // a field added counts as a change; a new cell renderer draws every row
    drawnRows.length = 0;
    await t.rerender(<DataTable columns={columns} data={[{ name: "A", value: 1, drawn: "x" }, { name: "B", value: 7 }, { name: "C", value: 3 }]} renderCell={renderCell} />);
    expect(drawnRows).toEqual(["A"]);
    drawnRows.length = 0;
    await t.rerender(<DataTable columns={columns} data={data} renderCell={(k, r) => renderCell(k, r)} />);
    expect(drawnRows).toEqual(["A", "B", "C"]);
  });

  it("jumps far down a table whose rows alternate a pixel in height and draws the rows there", async () => {
    // As a browser lays out collapsed borders: row i spans round(31.5 i) to round(31.5 (i + 1)), below a 30 px header.
    let scrollTop = 0;
    const y = (i: number) => 30 - scrollTop + Math.round(31.5 * i);
    const rect = (top: number, bottom: number) => ({ top, bottom, height: bottom - top }) as DOMRect;
    const rowIndex = (el: Element) => Number((el as HTMLElement).dataset.index);
    const box = vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      if (this.matches("tr[data-row]")) return rect(y(rowIndex(this)), y(rowIndex(this) + 1));
      if (this.tagName === "TBODY") return rect(y(0), y(300));
      return rect(0, 300);
    });
    const height = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.matches("tr[data-row]") ? y(rowIndex(this) + 1) - y(rowIndex(this)) : 0;
    });
    const data = Array.from({ length: 300 }, (_, i) => ({ name: `Tag${i}` }));
    const t = await mount(<DataTable columns={columns} data={data} testId="t" />);
    const scroller = t.byTestId("t");
    Object.defineProperty(scroller, "clientHeight", { configurable: true, value: 300 });
    Object.defineProperty(scroller, "scrollTop", { configurable: true, get: () => scrollTop });
    // 5060 is where one row's height gives a window starting on a row of the other height
    for (const top of [3720, 5060, 9000]) {
      scrollTop = top;
      await act(async () => {
        scroller.dispatchEvent(new Event("scroll"));
      });
      const drawn = t.allByTestId("t-row").map(rowIndex);
      const first = Math.floor((top - 30) / 31.5);
      expect(drawn[0]).toBeLessThanOrEqual(first);
      expect(drawn.at(-1)).toBeGreaterThanOrEqual(Math.min(299, Math.ceil((top + 270) / 31.5)));
      expect(t.allByTestId("t-row")[0].querySelector("td")!.textContent).toBe(`Tag${drawn[0]}`);
    }
    box.mockRestore();
    height.mockRestore();
  });

  it("shows the empty message across all columns", async () => {
    const t = await mount(<DataTable columns={columns} data={[]} />);
    const cell = t.host.querySelector("tbody td")!;
    expect(cell.textContent).toBe("No data");
    expect(cell.getAttribute("colspan")).toBe("3");
    await t.rerender(<DataTable columns={columns} data={[]} emptyMessage="Nothing here" />);
    expect(t.host.querySelector("tbody td")!.textContent).toBe("Nothing here");
  });

  it("renders device text as text, never as markup", async () => {
    const t = await mount(<DataTable columns={columns} data={[{ name: '<img src=x onerror="alert(1)">' }]} />);
    expect(t.host.querySelector("img")).toBeNull();
    expect(shownNames(t.host)).toEqual(['<img src=x onerror="alert(1)">']);
  });
});

describe("ConnectionForm", () => {
  const form = (props: Partial<Parameters<typeof ConnectionForm>[0]> = {}) => (
    <ConnectionForm
      fields={CONNECTION_FIELDS}
      connected={false}
      loading={false}
      onSubmit={() => {}}
      onDisconnect={() => {}}
      onCancel={() => {}}
      {...props}
    />
  );

  it("submits the defaults, and edits with the spaces around the address trimmed", async () => {
    const submitted: FieldValues[] = [];
    const t = await mount(form({ onSubmit: (v) => submitted.push(v) }));
    await click(t.byTestId("connect-button"));
    await type(t.byTestId<HTMLInputElement>("connection-host"), "  plc-7.local ");
    await type(t.byTestId<HTMLInputElement>("connection-port"), "2222");
    await submit(t.byTestId<HTMLFormElement>("connection-form"));
    await type(t.byTestId<HTMLInputElement>("connection-host"), " 10.0.0.255");
    await type(t.byTestId<HTMLInputElement>("connection-port"), "65535");
    await submit(t.byTestId<HTMLFormElement>("connection-form"));
    expect(submitted).toEqual([
      { host: "192.168.1.100", port: 44818 },
      { host: "plc-7.local", port: 2222 },
      { host: "10.0.0.255", port: 65535 },
    ]);
    // The field shows what was sent.
    expect(t.byTestId<HTMLInputElement>("connection-host").value).toBe("10.0.0.255");
  });

  it.each([
    ["", "44818", "host", HOST_EMPTY_TEXT],
    ["   ", "44818", "host", HOST_EMPTY_TEXT],
    ["999.1.1.1", "44818", "host", HOST_NOT_ADDRESS_TEXT],
    ["192.168.1.256", "44818", "host", HOST_NOT_ADDRESS_TEXT],
    ["10.1", "44818", "host", HOST_NOT_ADDRESS_TEXT],
    ["10.0.0.", "44818", "host", HOST_NOT_ADDRESS_TEXT],
    ["10.0.0.5", "", "port", PORT_RANGE_TEXT],
    ["10.0.0.5", "0", "port", PORT_RANGE_TEXT],
    ["10.0.0.5", "65536", "port", PORT_RANGE_TEXT],
    ["10.0.0.5", "-1", "port", PORT_RANGE_TEXT],
    ["10.0.0.5", "80.5", "port", PORT_RANGE_TEXT],
    ["10.0.0.5", "abc", "port", PORT_RANGE_TEXT],
  ])("refuses host %j port %j with one line at the %s field and sends nothing", async (host, port, field, line) => {
    const onSubmit = vi.fn();
    const t = await mount(form({ onSubmit }));
    await type(t.byTestId<HTMLInputElement>("connection-host"), host);
    await type(t.byTestId<HTMLInputElement>("connection-port"), port);
    await click(t.byTestId("connect-button"));
    expect(onSubmit).not.toHaveBeenCalled();
    const problems = [...t.host.querySelectorAll("[data-testid$=-problem]")];
    expect(problems.map((p) => [p.getAttribute("data-testid"), p.textContent])).toEqual([[`connection-${field}-problem`, line]]);
    const input = t.byTestId<HTMLInputElement>(`connection-${field}`);
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(input.getAttribute("aria-describedby")).toBe(problems[0].id);
    expect(document.activeElement).toBe(input);
  });

  it("takes the refusal away once the field is edited, and sends the mended value", async () => {
    const submitted: FieldValues[] = [];
    const t = await mount(form({ onSubmit: (v) => submitted.push(v) }));
    await type(t.byTestId<HTMLInputElement>("connection-host"), "");
    await type(t.byTestId<HTMLInputElement>("connection-port"), "0");
    await click(t.byTestId("connect-button"));
    expect(t.host.querySelectorAll("[data-testid$=-problem]")).toHaveLength(2);
    await type(t.byTestId<HTMLInputElement>("connection-host"), "127.0.0.1");
    expect(t.queryByTestId("connection-host-problem")).toBeNull();
    expect(t.queryByTestId("connection-port-problem")).not.toBeNull();
    await type(t.byTestId<HTMLInputElement>("connection-port"), "44818");
    await click(t.byTestId("connect-button"));
    expect(submitted).toEqual([{ host: "127.0.0.1", port: 44818 }]);
    expect(t.byTestId("connection-host").hasAttribute("aria-invalid")).toBe(false);
  });

  it("disables the fields and offers only Disconnect while connected", async () => {
    const onSubmit = vi.fn();
    const onDisconnect = vi.fn();
    const t = await mount(form({ connected: true, onSubmit, onDisconnect }));
    expect(t.byTestId<HTMLInputElement>("connection-host").disabled).toBe(true);
    expect(t.byTestId<HTMLInputElement>("connection-port").disabled).toBe(true);
    expect(t.host.querySelector("button[type=submit]")).toBeNull();
    await submit(t.byTestId<HTMLFormElement>("connection-form"));
    await click(t.byTestId("disconnect-button"));
    expect(onSubmit).not.toHaveBeenCalled();
    expect(onDisconnect).toHaveBeenCalledTimes(1);
  });

  it("shows Connecting and a cancel button while loading, with the fields editable", async () => {
    const onSubmit = vi.fn();
    const onCancel = vi.fn();
    const t = await mount(form({ loading: true, onSubmit, onCancel }));
    expect(t.byTestId<HTMLButtonElement>("connecting-button").disabled).toBe(true);
    expect(t.byTestId("connecting-button").textContent).toBe("Connecting…");
    expect(t.byTestId<HTMLInputElement>("connection-host").disabled).toBe(false);
    const cancel = t.host.querySelector('[aria-label="Cancel connection"]')!;
    await submit(t.byTestId<HTMLFormElement>("connection-form"));
    await click(cancel);
    expect(onSubmit).not.toHaveBeenCalled();
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

// A field at 1000 with minimum 50 whose owner takes each reported value.
function recordingField(applyWhenDone = false) {
  const seen: number[] = [];
  let value = 1000;
  const field = () => (
    <NumberField
      testId="n"
      value={value}
      min={50}
      applyWhenDone={applyWhenDone}
      onChange={(n) => {
        seen.push(n);
        value = n;
      }}
    />
  );
  return { seen, field };
}

describe("NumberField", () => {
  it.each([
    ["100", [50, 50, 100], "100"],
    ["20", [50, 50], "50"],
    ["1500", [50, 50, 150, 1500], "1500"],
  ])("typing %j with minimum 50 keeps the text and reports %j", async (keys, reported, afterBlur) => {
    const { seen, field } = recordingField();
    const t = await mount(field());
    const input = t.byTestId<HTMLInputElement>("n");
    await focus(input);
    for (let i = 1; i <= keys.length; i++) {
      await type(input, keys.slice(0, i));
      await t.rerender(field());
      expect(input.value).toBe(keys.slice(0, i));
    }
    expect(seen).toEqual(reported);
    await blur(input);
    expect(input.value).toBe(afterBlur);
  });

  it("reads a cleared field as the minimum", async () => {
    const onChange = vi.fn();
    const t = await mount(<NumberField testId="n" value={1000} min={50} onChange={onChange} />);
    await type(t.byTestId<HTMLInputElement>("n"), "");
    expect(onChange).toHaveBeenLastCalledWith(50);
  });
});

describe("StatusBar and TopBar", () => {
  it.each<[{ connected: boolean; latency: number; pollCount: number; error?: string }, string[]]>([
    [{ connected: true, latency: 12, pollCount: 1234 }, ["Connected", "12ms", "1,234 polls"]],
    [{ connected: false, latency: 12, pollCount: 3, error: "Read timeout for tag 'X'" }, ["Disconnected", "Read timeout for tag 'X'"]],
    [{ connected: true, latency: 0, pollCount: 0, error: "" }, ["Connected", "0ms", "0 polls"]],
  ])("%j shows %j", async (props, texts) => {
    const t = await mount(<StatusBar {...props} />);
    const shown = [...t.byTestId("status-bar").children].map((c) => c.textContent);
    expect(shown).toEqual(texts);
    expect(t.host.querySelector("[role=alert]")?.textContent ?? null).toBe(props.error || null);
  });

  it("shows Disconnect only while connected with a handler, and Info with its handler", async () => {
    const onDisconnect = vi.fn();
    const t = await mount(<TopBar title="Tarnwick" connected onDisconnect={onDisconnect} />);
    expect(t.host.querySelector('[aria-label="Info"]')).toBeNull();
    await click(t.host.querySelector('[aria-label="Disconnect"]')!);
    expect(onDisconnect).toHaveBeenCalledTimes(1);
    await t.rerender(<TopBar title="Tarnwick" connected={false} onDisconnect={onDisconnect} onInfo={() => {}} />);
    expect(t.host.querySelector('[aria-label="Disconnect"]')).toBeNull();
    expect(t.host.querySelector('[aria-label="Info"]')).not.toBeNull();
  });
});

describe("HexDump", () => {
  it("cuts 17 bytes into two rows with padded hex", () => {
    const data = Array.from({ length: 17 }, (_, i) => i + 0x41);
    const rows = hexDumpRows(data);
    expect(rows.map((r) => r.offset)).toEqual(["00000000", "00000010"]);
    expect(rows[0].hex).toBe("41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50");
    expect(rows[1].hex).toBe("51" + " ".repeat(45));
    expect(rows[0].ascii).toBe("ABCDEFGHIJKLMNOP");
  });

  it.each([
    [[0, 31, 32, 126, 127, 255], "·· ~··"],
    [[0x3c, 0x62, 0x3e], "<b>"],
  ])("shows %j as ASCII %j", (bytes, ascii) => {
    expect(hexDumpRows(bytes)[0].ascii).toBe(ascii);
  });

  it("shows No data for an empty array", async () => {
    const t = await mount(<HexDump data={[]} />);
    expect(t.host.querySelector("tbody td")!.textContent).toBe("No data");
  });
});

describe("Modal", () => {
  it("closes on a backdrop click and on Escape, never on a click inside", async () => {
    const onClose = vi.fn();
    const t = await mount(
      <Modal onClose={onClose} size={MODAL_SIZES.IdentityDialog} label="Identity">
        <button type="button">inside</button>
      </Modal>,
    );
    await click(t.byText("inside", "button"));
    expect(onClose).not.toHaveBeenCalled();
    t.host.querySelector("[role=dialog]")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    await click(t.byTestId("modal-backdrop"));
    expect(onClose).toHaveBeenCalledTimes(1);
    t.host.querySelector("[role=dialog]")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe("the dialog card's shadow", () => {
  afterEach(() => resetCardShadow());

  it("is the box shadow where no canvas draws, else a drawn image around the card that takes no click or focus", async () => {
    const card = async () => {
      const t = await mount(
        <Modal onClose={() => {}} size={MODAL_SIZES.IdentityDialog} label="Identity">
          <button type="button">inside</button>
        </Modal>,
      );
      return { t, dialog: t.host.querySelector<HTMLElement>("[role=dialog]")! };
    };
    const plain = await card();
    expect(plain.dialog.style.boxShadow).toBe(CARD_SHADOW);
    expect(plain.t.queryByTestId("modal-shadow")).toBeNull();

    const drawn: string[] = [];
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      drawn.push(`${this.width}x${this.height}`);
      return { beginPath() {}, roundRect() {}, fill() {} } as unknown as CanvasRenderingContext2D;
    } as never);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,AAAA");
    resetCardShadow();
    const imaged = await card();
    // the first control inside still takes the focus, not the shadow
    expect(document.activeElement).toBe(imaged.dialog.querySelector("button"));
    await card();
    expect(drawn).toHaveLength(1);
    expect(imaged.dialog.style.boxShadow).toBe("");
    const layer = imaged.t.byTestId("modal-shadow");
    expect(layer.style.borderImage).toContain("data:image/png;base64,AAAA");
    expect([layer.style.pointerEvents, layer.getAttribute("aria-hidden"), layer.tabIndex]).toEqual(["none", "true", -1]);
    // the shadow lies 8 px lower than the card on every side's reach
    expect(parseFloat(layer.style.top) - parseFloat(layer.style.bottom)).toBe(16);
  });
});

describe("NumberField that applies a finished value", () => {
  // The rest timer is faked; these helpers act without waiting on timers.
  const typeNow = (el: HTMLInputElement, text: string) =>
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, text);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
  const press = (el: HTMLElement, name: string) => act(() => el.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true })));

  it.each([
    // keys typed with short pauses, then what ends the typing
    { keys: ["1", "10", "100", "1000"], end: "rest", reported: [1000], shown: "1000" },
    { keys: ["1", "10"], end: "rest", reported: [], shown: "10" },
    { keys: ["1", "10"], end: "Enter", reported: [50], shown: "50" },
    { keys: ["1", "10", "100"], end: "blur", reported: [100], shown: "100" },
    { keys: [""], end: "Enter", reported: [50], shown: "50" },
  ])("typing $keys then $end reports $reported and shows $shown", async ({ keys, end, reported, shown }) => {
    const { seen, field } = recordingField(true);
    const t = await mount(field());
    const input = t.byTestId<HTMLInputElement>("n");
    // mounted first: mounting waits on a real timer
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await act(async () => input.focus());
    for (const text of keys) {
      await typeNow(input, text);
      await act(async () => vi.advanceTimersByTime(TYPING_REST_MS - 1));
    }
    expect(seen).toEqual([]);
    if (end === "rest") await act(async () => vi.advanceTimersByTime(1));
    if (end === "Enter") await press(input, "Enter");
    if (end === "blur") await act(async () => input.blur());
    await t.rerender(field());
    expect(seen).toEqual(reported);
    expect(input.value).toBe(shown);
    // nothing more comes later
    await act(async () => vi.advanceTimersByTime(10 * TYPING_REST_MS));
    expect(seen).toEqual(reported);
  });
});
