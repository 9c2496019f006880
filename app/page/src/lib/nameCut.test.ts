import { describe, expect, it } from "vitest";
import { listNameRuns, nameRuns, type NameRun } from "./nameCut";

const STATION = (n: number) => `Program:Main.Conveyor_Line_A.Station_${n}.RunFeedback`;
// The runs as "keep:text" pairs, easier to read in a table.
const shape = (runs: readonly NameRun[]) => runs.map((r) => `${r.keep}:${r.text}`);

describe("where a name gives way", () => {
  it.each([
    // alike names that differ in the middle keep that member and the last
    [STATION(12), [STATION(13)], ["away:Program:Main.Conveyor_Line_A", "differs:.Station_12", "last:.RunFeedback"]],
    // alike up to their last member: only the last is kept
    ["Program:Main.Motor1.StatusRunning", ["Program:Main.Motor1.StatusFaulted"], ["away:Program:Main.Motor1", "last:.StatusRunning"]],
    // a short last member is read with the one before it
    ["Program:Main.Motor1.Status.On", [], ["away:Program:Main.Motor1", "last:.Status.On"]],
    // the index before a short last member goes with it
    ["Program:Main.Tank[1].Level", ["Program:Main.Tank[2].Level"], ["away:Program:Main.Tank", "last:[1].Level"]],
    ["Program:Main.Tank[1].Temperature", ["Program:Main.Tank[2].Temperature"], ["away:Program:Main.Tank", "differs:[1]", "last:.Temperature"]],
    // beside an unlike name, the member shared with the alike one gives way before the one that tells them apart
    [STATION(15), [STATION(14), "Program:Main.Counter"], ["away:Program:Main", "partly:.Conveyor_Line_A", "differs:.Station_15", "last:.RunFeedback"]],
    [STATION(12), ["Program:Main.Counter", STATION(13)], ["away:Program:Main", "partly:.Conveyor_Line_A", "differs:.Station_12", "last:.RunFeedback"]],
    // the differences to both neighbours are kept
    ["Program:A.X.B.Feedback", ["Program:Q.X.B.Feedback", "Program:A.X.R.Feedback"], ["away:Program", "differs::A", "away:.X", "differs:.B", "last:.Feedback"]],
    // a name that is its neighbour's start keeps only its tail; the longer one keeps what it adds
    ["Program:Main.Pump", ["Program:Main.Pump.SpeedActual"], ["away:Program", "last::Main.Pump"]],
    ["Program:Main.Pump.SpeedActual", ["Program:Main.Pump"], ["away:Program:Main.Pump", "last:.SpeedActual"]],
    // a last member too long to keep: the start stays in view, and the member that differs
    ["Program:Main.Motor1." + "X".repeat(30), ["Program:Main.Motor2." + "X".repeat(30)], ["away:Program:Main", "differs:.Motor1", "away:." + "X".repeat(30)]],
    // one member: nothing to cut in the middle
    ["Counter", ["Counter2"], ["last:Counter"]],
    // a duplicate tells nothing apart
    ["Program:Main.Motor1.SpeedActual", ["Program:Main.Motor1.SpeedActual"], ["away:Program:Main.Motor1", "last:.SpeedActual"]],
  ])("%s against %j", (name, neighbours, runs) => {
    expect(shape(nameRuns(name, neighbours))).toEqual(runs);
    expect(nameRuns(name, neighbours).map((r) => r.text).join("")).toBe(name);
  });

  it("a list cuts each name against the names just above and below it", () => {
    const names = [STATION(11), STATION(12), "Program:Main.Conveyor_Line_B.Station_12.RunFeedback", "Program:Main.Tank[1].Level"];
    expect(listNameRuns(names).map(shape)).toEqual([
      ["away:Program:Main.Conveyor_Line_A", "differs:.Station_11", "last:.RunFeedback"],
      ["away:Program:Main", "differs:.Conveyor_Line_A.Station_12", "last:.RunFeedback"],
      ["away:Program:Main", "differs:.Conveyor_Line_B", "partly:.Station_12", "last:.RunFeedback"],
      ["away:Program:Main", "differs:.Tank", "last:[1].Level"],
    ]);
  });
});
