// Offers a text as a download through a temporary link. Answers false when the
// web view refused it, so callers never report a save that did not start.
export function downloadText(fileName: string, text: string, type: string): boolean {
  let url: string | null = null;
  const link = document.createElement("a");
  try {
    url = URL.createObjectURL(new Blob([text], { type }));
    link.href = url;
    link.download = fileName;
    link.style.display = "none";
    document.body.appendChild(link);
    link.click();
    return true;
  } catch {
    return false;
  } finally {
    link.remove();
    if (url) URL.revokeObjectURL(url);
  }
}
