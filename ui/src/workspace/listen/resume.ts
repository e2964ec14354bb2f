// Starting a suspended audio output, with a bound: some web views without a
// sound device never settle `resume()`, and a preview must then fail like a
// decoding failure instead of staying on "…".
export const RESUME_WAIT_MS = 3000;

interface Resumable {
  state: string;
  resume(): Promise<void>;
}

export async function resumeBounded(c: Resumable, waitMs = RESUME_WAIT_MS): Promise<void> {
  if (c.state !== "suspended") return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error("audio output did not start")), waitMs);
  });
  try {
    await Promise.race([c.resume(), late]);
  } finally {
    clearTimeout(timer);
  }
}
