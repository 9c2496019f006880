// Device-supplied texts can carry characters that draw nothing or reorder what
// follows ("A_RTL_\u202Egnp.exe" shows as "A_RTL_exe.png"). Shown texts spell
// them out as \uXXXX; copies and exports keep the text as it came.
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u206f\ufeff\ufff9-\ufffb]/g;
const HIDDEN_KEEPING_LINES = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u00ad\u061c\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u206f\ufeff\ufff9-\ufffb]/g;

const spelled = (c: string) => "\\u" + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, "0");

// keepLines: tabs and line feeds stay, for texts shown on several lines.
export function visibleText(text: string, keepLines = false): string {
  return text.replace(keepLines ? HIDDEN_KEEPING_LINES : HIDDEN, spelled);
}
