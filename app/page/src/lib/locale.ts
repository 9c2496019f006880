// Locale for Intl. WebKit reports the process locale as-is, so with LANG=C the
// page sees "C" (or "C.UTF-8"), on which every Intl constructor throws.
export const FALLBACK_LOCALE = "en-US";

export function safeLocale(tag: string | null | undefined): string {
  if (!tag) return FALLBACK_LOCALE;
  // POSIX form "de_DE.UTF-8@euro" -> "de-DE".
  const cleaned = tag.split(/[.@]/, 1)[0].replace(/_/g, "-");
  if (cleaned === "" || cleaned.toUpperCase() === "C" || cleaned.toUpperCase() === "POSIX") return FALLBACK_LOCALE;
  try {
    const [canonical] = Intl.getCanonicalLocales(cleaned);
    if (!canonical) return FALLBACK_LOCALE;
    // Constructing is the real test: some tags canonicalise yet still throw here.
    new Intl.NumberFormat(canonical);
    return canonical;
  } catch {
    return FALLBACK_LOCALE;
  }
}

// The web view's own locale, safe to hand to Intl.
export function pageLocale(): string {
  return safeLocale(typeof navigator === "undefined" ? undefined : navigator.language);
}
