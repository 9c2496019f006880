// The scanner's connection fields: what the form shows and what it refuses.
import type { FieldDescription } from "../../components/ConnectionForm";
import { hostProblem, portProblem } from "../../lib/connectionChecks";

export const CONNECTION_FIELDS: readonly FieldDescription[] = [
  { name: "host", label: "IP Address", type: "text", default: "192.168.1.100", check: (v) => hostProblem(String(v)) },
  { name: "port", label: "Port", type: "number", default: 44818, check: (v) => portProblem(Number(v)) },
];
