// Work over a long text done in slices: a generator yields between slices, and
// either runs straight through or lets the page draw and take input in between.
export type Slices<T> = Generator<void, T, void>;

// Lines a reader takes before it yields.
export const LINES_PER_SLICE = 4096;

export function runSlices<T>(work: Slices<T>): T {
  for (;;) {
    const step = work.next();
    if (step.done) return step.value;
  }
}

// Each pause is a macrotask, so a click or a frame can come between two slices.
const pause = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export async function runSlicesYielding<T>(work: Slices<T>): Promise<T> {
  for (;;) {
    const step = work.next();
    if (step.done) return step.value;
    await pause();
  }
}
