import type { CSSProperties } from "react";

// The dialog card's shadow: 8 px down, 32 px blur, black at 40 %.
export const CARD_SHADOW = "0 8px 32px rgba(0, 0, 0, 0.4)";
const DROP_PX = 8;
const BLUR_PX = 32;
const RADIUS_PX = 12;
// How far the blur reaches past the card's edge: three standard deviations
// (half the blur each), where it is under 1/255.
const REACH_PX = 48;
// A border-image slice: the reach, the corner and the blur's reach inward,
// past which the shadow along an edge no longer changes.
const SLICE_PX = REACH_PX + RADIUS_PX + REACH_PX;

// The software renderer blurs a CSS box shadow anew for every repaint that
// touches the card, which is most of a frame when a dialog is open over a
// table that polls. The same shadow is blurred once into an image here and
// laid around the card as a nine-part border image, which costs a copy.
// Null where the web view cannot draw one (the card keeps its box shadow).
let image: string | null | undefined;
function shadowImage(): string | null {
  if (image !== undefined) return image;
  image = null;
  try {
    const core = 2 * (SLICE_PX - REACH_PX) + 2;
    const size = core + 2 * REACH_PX;
    const canvas = document.createElement("canvas");
    canvas.width = size;
    canvas.height = size;
    const g = canvas.getContext("2d");
    if (!g || typeof g.roundRect !== "function") return image;
    // Only the shadow is wanted: the shape is drawn off the canvas and its shadow cast onto it.
    const away = size + REACH_PX;
    g.shadowColor = "rgba(0, 0, 0, 0.4)";
    g.shadowBlur = BLUR_PX;
    g.shadowOffsetX = away;
    g.fillStyle = "#000";
    g.beginPath();
    g.roundRect(REACH_PX - away, REACH_PX, core, core, RADIUS_PX);
    g.fill();
    image = canvas.toDataURL("image/png");
  } catch {
    image = null;
  }
  return image;
}

// The card's own style for its shadow, and the element that draws it (null: the box shadow does).
export function cardShadow(): { card: CSSProperties; layer: CSSProperties | null } {
  const url = shadowImage();
  if (!url) return { card: { boxShadow: CARD_SHADOW }, layer: null };
  return {
    card: { position: "relative" },
    layer: {
      position: "absolute",
      left: -REACH_PX,
      right: -REACH_PX,
      top: DROP_PX - REACH_PX,
      bottom: -DROP_PX - REACH_PX,
      // Behind the card's background, above the backdrop.
      zIndex: -1,
      pointerEvents: "none",
      boxSizing: "border-box",
      borderStyle: "solid",
      borderColor: "transparent",
      borderWidth: SLICE_PX,
      borderImage: `url(${url}) ${SLICE_PX}`,
    },
  };
}

// Tests: forget the drawn image.
export function resetCardShadow() {
  image = undefined;
}
