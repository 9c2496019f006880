import { describe, expect, it, vi } from "vitest";
import { IO_IDLE_TEXT, IO_STOPPED_LOG, IO_STOPPED_WITHOUT_CLOSE_LOG, IO_WAITING_TEXT, ImplicitIoDialog, ioEndedLog } from "./ImplicitIoDialog";
import { saveDecoders } from "../lib/decoderStore";
import type { IoSample } from "../lib/implicitIo";
import { FakeNative } from "../testing/fakeNative";
import { click, mount, settle, type, type Mounted, useFakeNative } from "../testing/render";

const OPENED = { o_to_t_connection_id: 1, t_to_o_connection_id: 0x2a, connection_serial: 1, vendor_id: 1, originator_serial: 305419896 };

let native: FakeNative;
useFakeNative((n) => {
  native = n;
  window.localStorage.clear();
});

function sample(sequence: number, bytes = [1, 0, 0, 0, 0, 0, 0xc0, 0x3f]): IoSample {
  return { sequence, connection_id: 0x2a, bytes, timestamp_ms: 1_700_000_000_000 + sequence };
}

async function emit(...samples: IoSample[]) {
  for (const s of samples) native.emit("enip://io", s);
  await settle();
}

async function openLive(onLog = vi.fn()) {
  native.on("io_open", () => OPENED).on("io_stop", () => ({ forward_close_sent: true }));
  const m = await mount(<ImplicitIoDialog onClose={() => {}} onLog={onLog} />);
  await click(m.byTestId("io-start"));
  await settle();
  return { m, onLog };
}

const caption = (m: Mounted) => m.byTestId("io-caption").textContent;

describe("ImplicitIoDialog", () => {
  it("listens before it opens, so the samples that come with the open are kept", async () => {
    const onLog = vi.fn();
    const m = await mount(<ImplicitIoDialog onClose={() => {}} onLog={onLog} />);
    expect(m.byText(IO_IDLE_TEXT)).toBeTruthy();
    await click(m.byTestId("io-start"));
    await settle();
    const names = native.calls.map((c) => c.cmd);
    expect(names.indexOf("plugin:event|listen")).toBeLessThan(names.indexOf("io_open"));
    expect(m.byTestId("io-start").textContent).toBe("Opening…");

    // Data arrives before io_open has answered.
    await emit(sample(1));
    native.resolve(native.callsOf("io_open")[0].id, OPENED);
    await settle();
    expect(caption(m)).toMatch(/^seq 1 · conn 0x2a · 8B · .* · 1 sample\(s\)$/);
    expect(m.byTestId("io-live").textContent).toBe("● live");
    expect(onLog).toHaveBeenCalledWith("info", "ForwardOpen OK — T→O conn 0x2a");
    expect(m.byTestId<HTMLInputElement>("io-rpi").disabled).toBe(true);
    expect(m.byTestId<HTMLInputElement>("io-instance").disabled).toBe(true);
    expect(m.byTestId<HTMLSelectElement>("io-decoder").disabled).toBe(false);
  });

  it("sends what the fields hold: RPI never below 20 ms, a large instance in the 16-bit segment", async () => {
    native.on("io_open", () => OPENED);
    const m = await mount(<ImplicitIoDialog onClose={() => {}} onLog={() => {}} />);
    await type(m.byTestId("io-rpi"), "5");
    await type(m.byTestId("io-instance"), "300");
    await click(m.byTestId("io-advanced"));
    expect(m.byTestId("io-advanced").textContent).toBe("▾ Connection Manager (advanced)");
    await type(m.byTestId("io-ticks"), "0x");
    await type(m.byTestId("io-oToTParams"), "0200");
    await click(m.byTestId("io-start"));
    await settle();
    const params = native.callsOf("io_open")[0].args.params as Record<string, unknown>;
    expect(params).toMatchObject({ o_to_t_rpi_us: 20000, t_to_o_rpi_us: 20000, timeout_ticks: 10, o_to_t_params: 200, t_to_o_params: 512 });
    expect(params.connection_path).toEqual([0x01, 0x00, 0x20, 0x04, 0x25, 0x00, 0x2c, 0x01]);
  });

  it("shows and logs a failed open, stays idle and stops listening", async () => {
    native.on("io_open", () => {
      throw "IO connect timeout";
    });
    const onLog = vi.fn();
    const m = await mount(<ImplicitIoDialog onClose={() => {}} onLog={onLog} />);
    await click(m.byTestId("io-start"));
    await settle();
    expect(m.byTestId("io-error").textContent).toBe("IO connect timeout");
    expect(onLog).toHaveBeenCalledWith("error", "IO open failed: IO connect timeout");
    expect(m.byTestId("io-start").textContent).toBe("Start (ForwardOpen)");
    expect(native.listeners.size).toBe(0);
  });

  it("keeps 200 samples and decodes the latest with the chosen decoder", async () => {
    saveDecoders([{ id: "dec_1", name: "Pump", fields: [{ name: "count", type: "dint", size: 0 }, { name: "speed", type: "real", size: 0 }] }]);
    const { m } = await openLive();
    expect(m.byText(IO_WAITING_TEXT)).toBeTruthy();
    await emit(...Array.from({ length: 201 }, (_, i) => sample(i)));
    expect(caption(m)).toMatch(/^seq 200 · .* · 200 sample\(s\)$/);
    expect(m.queryByTestId("io-decoded")).toBeNull();
    await type(m.byTestId("io-decoder"), "dec_1");
    const cells = [...m.byTestId("io-decoded").querySelectorAll("tr")].map((r) => [...r.children].map((c) => c.textContent));
    expect(cells).toEqual([
      ["count", "dint", "1"],
      ["speed", "real", "1.5"],
    ]);
  });

  it("Stop ends the connection and the listening; the last sample stays", async () => {
    const { m, onLog } = await openLive();
    await emit(sample(3));
    await click(m.byTestId("io-stop"));
    await settle();
    expect(native.callsOf("io_stop")).toHaveLength(1);
    expect(onLog).toHaveBeenCalledWith("info", IO_STOPPED_LOG);
    expect(m.queryByTestId("io-live")).toBeNull();
    await emit(sample(4));
    expect(caption(m)).toMatch(/^seq 3 · .* · 1 sample\(s\)$/);
  });

  // io_stop's answer, the log line
  it.each([
    [{ forward_close_sent: true }, IO_STOPPED_LOG],
    [{ forward_close_sent: false }, IO_STOPPED_WITHOUT_CLOSE_LOG],
  ])("Stop answered %j logs %j", async (answer, line) => {
    const { m, onLog } = await openLive();
    native.on("io_stop", () => answer);
    await click(m.byTestId("io-stop"));
    await settle();
    expect(onLog).toHaveBeenLastCalledWith("info", line);
    expect(onLog).toHaveBeenCalledTimes(2);
    expect(m.byTestId("io-start").textContent).toBe("Start (ForwardOpen)");
  });

  it("a connection the device ends leaves live at once and says why; no Stop follows", async () => {
    const { m, onLog } = await openLive();
    await emit(sample(3));
    native.emit("enip://io-ended", { reason: "The device closed the I/O connection" });
    await settle();
    expect(m.queryByTestId("io-live")).toBeNull();
    expect(m.byTestId("io-ended").textContent).toBe("The device closed the I/O connection");
    expect(onLog).toHaveBeenLastCalledWith("error", ioEndedLog("The device closed the I/O connection"));
    expect(m.byTestId("io-start").textContent).toBe("Start (ForwardOpen)");
    expect(m.byTestId<HTMLInputElement>("io-rpi").disabled).toBe(false);
    expect(native.listeners.size).toBe(0);
    // The last sample stays, and nothing later is taken.
    await emit(sample(4));
    expect(caption(m)).toMatch(/^seq 3 · .* · 1 sample\(s\)$/);
    m.unmount();
    await settle();
    expect(native.callsOf("io_stop")).toHaveLength(0);
  });

  it("a connection that ends before its open has answered is never shown live; Start clears the reason", async () => {
    native.on("io_stop", () => ({ forward_close_sent: false }));
    const m = await mount(<ImplicitIoDialog onClose={() => {}} onLog={() => {}} />);
    await click(m.byTestId("io-start"));
    await settle();
    native.emit("enip://io-ended", { reason: "I/O frame not understood: short CPF" });
    await settle();
    native.resolve(native.callsOf("io_open")[0].id, OPENED);
    await settle();
    expect(m.queryByTestId("io-live")).toBeNull();
    expect(m.byTestId("io-ended").textContent).toBe("I/O frame not understood: short CPF");
    expect(m.byText(IO_IDLE_TEXT)).toBeTruthy();

    native.on("io_open", () => OPENED);
    await click(m.byTestId("io-start"));
    await settle();
    expect(m.queryByTestId("io-ended")).toBeNull();
    expect(m.byTestId("io-live").textContent).toBe("● live");
  });

  it("logs a failed stop and goes idle all the same", async () => {
    const { m, onLog } = await openLive();
    native.on("io_stop", () => {
      throw "bridge gone";
    });
    await click(m.byTestId("io-stop"));
    await settle();
    expect(onLog).toHaveBeenCalledWith("error", "IO stop failed: bridge gone");
    expect(m.byTestId("io-start").textContent).toBe("Start (ForwardOpen)");
  });

  it("closing while live stops the connection as Stop does; reopening starts idle", async () => {
    const { m, onLog } = await openLive();
    m.unmount();
    await settle();
    expect(native.callsOf("io_stop")).toHaveLength(1);
    expect(onLog).toHaveBeenCalledWith("info", IO_STOPPED_LOG);
    expect(native.listeners.size).toBe(0);

    const again = await mount(<ImplicitIoDialog onClose={() => {}} onLog={onLog} />);
    expect(again.byText(IO_IDLE_TEXT)).toBeTruthy();
    expect(again.queryByTestId("io-live")).toBeNull();
  });

  it("an open that answers after the dialog closed is stopped at once", async () => {
    native.on("io_stop", () => null);
    const m = await mount(<ImplicitIoDialog onClose={() => {}} onLog={() => {}} />);
    await click(m.byTestId("io-start"));
    await settle();
    const [open] = native.callsOf("io_open");
    m.unmount();
    expect(native.callsOf("io_stop")).toHaveLength(0);
    native.resolve(open.id, OPENED);
    await settle();
    expect(native.callsOf("io_stop")).toHaveLength(1);
  });
});
