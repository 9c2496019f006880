import { SPARK_HEIGHT, SPARK_WIDTH, sparklinePoints } from "./panelModel";

export function Sparkline({ data, color }: { data: readonly number[]; color: string }) {
  const points = sparklinePoints(data);
  return (
    <svg
      data-testid="sparkline"
      width="100%"
      height={SPARK_HEIGHT}
      viewBox={`0 0 ${SPARK_WIDTH} ${SPARK_HEIGHT}`}
      preserveAspectRatio="none"
      style={{ display: "block" }}
      aria-hidden
    >
      {points && <polyline points={points} fill="none" stroke={color} strokeWidth={1.5} vectorEffect="non-scaling-stroke" />}
    </svg>
  );
}
