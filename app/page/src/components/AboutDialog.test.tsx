import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount, unmountAll } from "../testing/render";
import { AboutDialog } from "./AboutDialog";

afterEach(unmountAll);

describe("AboutDialog", () => {
  it("says what the program is, in its groups", async () => {
    const t = await mount(<AboutDialog onClose={() => {}} />);
    const dialog = t.byTestId("about-dialog");
    expect(dialog.getAttribute("role")).toBe("dialog");
    expect(dialog.querySelector("h2")?.textContent).toBe("Tarnwick");
    const body = t.byTestId("about-body");
    // Lines as the reader sees them: <br> ends one.
    const lines = body.innerHTML.split("<br>").map((html) => {
      const div = document.createElement("div");
      div.innerHTML = html;
      return div.textContent;
    });
    expect(lines).toEqual([
      "Browse and interact with CIP tags on Allen-Bradley PLCs.",
      "",
      "Scanner Mode",
      "Connect to a PLC to browse and read/write tags.",
      "",
      "Adapter Mode",
      "Run an EtherNet/IP server to simulate a PLC. Other clients can browse and read/write tags.",
      "",
      "Part of the Quenmar suite by Brenlow",
    ]);
    expect([...body.querySelectorAll("strong")].map((s) => s.textContent)).toEqual([
      "Scanner Mode",
      "Adapter Mode",
      "Quenmar",
      "Brenlow",
    ]);
    expect(t.byText("Quenmar", "strong").style.color).toBe("var(--accent)");
  });

  it("closes on Close and on the backdrop, not on a click inside", async () => {
    const onClose = vi.fn();
    const t = await mount(<AboutDialog onClose={onClose} />);
    await click(t.byTestId("about-body"));
    expect(onClose).not.toHaveBeenCalled();
    await click(t.byTestId("about-close"));
    expect(onClose).toHaveBeenCalledTimes(1);
    await click(t.byTestId("modal-backdrop"));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
