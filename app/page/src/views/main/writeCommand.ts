// Which command a submitted write goes out as, decided from the state at submit.
import type { CipTag } from "../../lib/types";
import type { BuiltValue } from "../../lib/values";

export interface WriteContext {
  mode: "scanner" | "adapter";
  simRunning: boolean;
  scannerConnected: boolean;
  tags: readonly CipTag[];
}

export interface WriteCommand {
  cmd: "write_tag" | "server_write_tag";
  args: Record<string, unknown>;
}

// null: nothing is sent and the dialog just closes.
export function writeCommandFor(ctx: WriteContext, name: string, built: BuiltValue): WriteCommand | null {
  if (ctx.mode === "adapter" && ctx.simRunning) {
    return { cmd: "server_write_tag", args: { name, value: built.value } };
  }
  if (ctx.mode === "scanner" && ctx.scannerConnected) {
    const listed = ctx.tags.find((t) => t.name === name);
    return {
      cmd: "write_tag",
      args: { tag: { name, data_type: built.dataType, element_count: listed?.element_count ?? 1 }, value: built.value },
    };
  }
  return null;
}
