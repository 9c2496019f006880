// Where a long tag name may be cut. A name is a run of members
// ("Program", ":Main", ".Station_12", "[1]"); what tells it from the names next
// to it in a list is the members where they differ, and its last member. Those
// are kept as long as anything else can give way. A member that tells it from
// one neighbour but is shared with the other ("Conveyor_Line_A" between
// "…Line_A.Station_11…" and "Program:Main.Counter") gives way before the member
// that tells it from both.

// How readily a run of a name gives way, first to last.
export type RunKeep = "away" | "partly" | "differs" | "last";

export interface NameRun {
  text: string;
  keep: RunKeep;
}

// A short last member ("Status.On", "Level[2]") is read with the one before it.
const SHORT_LAST_MEMBER = 8;
// A last member longer than this is no tail to keep: the name keeps its start instead.
const MAX_TAIL = 24;

export function nameMembers(name: string): string[] {
  return name.split(/(?=[.:/[])/).filter((m) => m !== "");
}

// Indices of the members of `a` that differ from `b`: those between their
// common start and their common end.
function differingMembers(a: readonly string[], b: readonly string[]): [number, number] {
  const most = Math.min(a.length, b.length);
  let head = 0;
  while (head < most && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < most - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  return [head, a.length - tail];
}

// The first member of the kept tail, or the member count when there is none.
function tailStart(members: readonly string[]): number {
  let at = members.length - 1;
  let length = members[at].length;
  while (at > 0 && length < SHORT_LAST_MEMBER) length += members[--at].length;
  return at === 0 || length > MAX_TAIL ? members.length : at;
}

// The runs of `name`, kept against its neighbours in the list (the names shown
// before and after it). A name of one member is one run.
export function nameRuns(name: string, neighbours: readonly string[]): NameRun[] {
  const members = nameMembers(name);
  if (members.length <= 1) return [{ text: name, keep: "last" }];
  // How many of the neighbours each member tells the name from.
  const tells = members.map(() => 0);
  const others = neighbours.filter((n) => n !== name).map(nameMembers);
  for (const other of others) {
    const [from, to] = differingMembers(members, other);
    for (let i = from; i < to; i++) tells[i]++;
  }
  const most = Math.max(...tells);
  const keep = tells.map((n): RunKeep => (n === 0 ? "away" : n === most ? "differs" : "partly"));
  const tail = tailStart(members);
  for (let i = tail; i < members.length; i++) keep[i] = "last";
  const runs: NameRun[] = [];
  members.forEach((text, i) => {
    const last = runs[runs.length - 1];
    if (last && last.keep === keep[i]) last.text += text;
    else runs.push({ text, keep: keep[i] });
  });
  return runs;
}

// The runs of every name of a list, each against the one before and after it.
export function listNameRuns(names: readonly string[]): NameRun[][] {
  return names.map((name, i) => nameRuns(name, [names[i - 1], names[i + 1]].filter((n): n is string => n !== undefined)));
}
