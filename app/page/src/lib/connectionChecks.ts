// What the connection form refuses before anything is sent: each answer is the
// one line shown at the field, or null when the value can be meant.

export const PORT_MIN = 1;
export const PORT_MAX = 65535;

export const HOST_EMPTY_TEXT = "Enter the device's IP address or host name.";
export const HOST_NOT_ADDRESS_TEXT = "Not an IP address: four numbers from 0 to 255, such as 192.168.1.100.";
export const PORT_RANGE_TEXT = `The port is a whole number from ${PORT_MIN} to ${PORT_MAX}.`;

// Text of digits and dots can only be meant as an address: the resolver would
// take a short form ("10.1") as another machine, and a part over 255 as a name
// to ask the name server for.
export function hostProblem(host: string): string | null {
  const text = host.trim();
  if (text === "") return HOST_EMPTY_TEXT;
  if (!/^[\d.]+$/.test(text)) return null;
  const parts = text.split(".");
  const address = parts.length === 4 && parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255);
  return address ? null : HOST_NOT_ADDRESS_TEXT;
}

export function portProblem(port: number): string | null {
  return Number.isInteger(port) && port >= PORT_MIN && port <= PORT_MAX ? null : PORT_RANGE_TEXT;
}
