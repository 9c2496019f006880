// jsdom draws on no canvas and says so on every call: here a canvas simply has
// no context, as in a web view that cannot draw one.
if (typeof HTMLCanvasElement !== "undefined") {
  HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
}
