import { describe, expect, it } from "vitest";
import { readDiscovery, readInstanceListing } from "./scannerAnswers";

describe("answers that can stop early", () => {
  it.each([
    ["a complete discovery", { devices: [1, 2], truncated: false, send_failure: null },
      { devices: [1, 2], truncated: false, sendFailure: null }],
    ["a discovery cut short", { devices: [1], truncated: true }, { devices: [1], truncated: true, sendFailure: null }],
    ["a request not sent", { devices: [], truncated: false, send_failure: "No route" },
      { devices: [], truncated: false, sendFailure: "No route" }],
    ["an older plain list", [3], { devices: [3], truncated: false, sendFailure: null }],
    ["nothing", null, { devices: [], truncated: false, sendFailure: null }],
  ])("reads %s", (_, answer, read) => {
    expect(readDiscovery<number>(answer)).toEqual(read);
  });

  it.each([
    ["a complete listing", { instances: [1], stopped_early: null }, { instances: [1], stoppedEarly: null, endedOnMisses: null }],
    ["a listing stopped early", { instances: [], stopped_early: "Stopped after 4096 instances" },
      { instances: [], stoppedEarly: "Stopped after 4096 instances", endedOnMisses: null }],
    ["a listing that ended on misses",
      { instances: [], stopped_early: null, ended_on_misses: "no answer with data for instances 1–3: 0x05 path destination unknown" },
      { instances: [], stoppedEarly: null, endedOnMisses: "no answer with data for instances 1–3: 0x05 path destination unknown" }],
    ["an older plain list", [5], { instances: [5], stoppedEarly: null, endedOnMisses: null }],
  ])("reads %s", (_, answer, read) => {
    expect(readInstanceListing<number>(answer)).toEqual(read);
  });
});
