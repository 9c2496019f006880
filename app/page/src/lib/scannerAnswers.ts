// Answers of the scanner commands that can stop before they are complete: the
// native side caps what one discovery or instance listing gathers and says so.
// A plain list (older native sides) reads as complete.

export interface Discovery<Device> {
  devices: Device[];
  truncated: boolean;
  // Why no request went out, when none did (no route for the broadcast, say).
  sendFailure: string | null;
}

export type DiscoveryAnswer<Device> =
  | Device[]
  | { devices: Device[]; truncated?: boolean; send_failure?: string | null }
  | null;

export function readDiscovery<Device>(answer: DiscoveryAnswer<Device>): Discovery<Device> {
  if (answer == null) return { devices: [], truncated: false, sendFailure: null };
  if (Array.isArray(answer)) return { devices: answer, truncated: false, sendFailure: null };
  return {
    devices: answer.devices ?? [],
    truncated: answer.truncated === true,
    sendFailure: typeof answer.send_failure === "string" ? answer.send_failure : null,
  };
}

export interface InstanceListing<Instance> {
  instances: Instance[];
  stoppedEarly: string | null;
  // The instances the walk ended on and what the device answered them.
  endedOnMisses: string | null;
}

export type InstanceListingAnswer<Instance> =
  | Instance[]
  | { instances: Instance[]; stopped_early?: string | null; ended_on_misses?: string | null };

export function readInstanceListing<Instance>(answer: InstanceListingAnswer<Instance>): InstanceListing<Instance> {
  if (Array.isArray(answer)) return { instances: answer, stoppedEarly: null, endedOnMisses: null };
  return {
    instances: answer.instances ?? [],
    stoppedEarly: answer.stopped_early ?? null,
    endedOnMisses: typeof answer.ended_on_misses === "string" ? answer.ended_on_misses : null,
  };
}

export const DISCOVERY_TRUNCATED_TEXT = "List cut short: too many replies";
