// Modal windows hold the keyboard: focus moves into the window when it opens,
// Tab and Shift+Tab cycle inside it, everything beside its scrim is inert,
// and focus goes back where it was when it closes. Windows may stack; each
// element stays inert while any open window asked for it.
import { useEffect, type RefObject } from "react";

const inertBy = new Map<Element, number>();

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
  );
}

function makeInert(scrim: HTMLElement): Element[] {
  const others = Array.from(scrim.parentElement?.children ?? []).filter((el) => el !== scrim);
  for (const el of others) {
    inertBy.set(el, (inertBy.get(el) ?? 0) + 1);
    el.setAttribute("inert", "");
  }
  return others;
}

function release(others: Element[]): void {
  for (const el of others) {
    const n = (inertBy.get(el) ?? 1) - 1;
    if (n > 0) inertBy.set(el, n);
    else {
      inertBy.delete(el);
      el.removeAttribute("inert");
    }
  }
}

// Keeps Tab inside `box`; answers whether the key was taken.
export function cycleTab(box: HTMLElement, e: KeyboardEvent): boolean {
  if (e.key !== "Tab") return false;
  const list = focusables(box);
  if (!list.length) {
    e.preventDefault();
    return true;
  }
  const at = list.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1;
  e.preventDefault();
  list[next].focus();
  return true;
}

// `scrim` is the modal's outermost element (a child of the page's root),
// `box` the window in it; `first` the control to focus, else the first one.
export function useModal(
  open: boolean,
  scrim: RefObject<HTMLElement | null>,
  box: RefObject<HTMLElement | null>,
  first?: RefObject<HTMLElement | null>,
): void {
  useEffect(() => {
    const s = scrim.current;
    const b = box.current;
    if (!open || !s || !b) return;
    const before = document.activeElement as HTMLElement | null;
    const others = makeInert(s);
    const target = first?.current ?? focusables(b)[0] ?? b;
    if (!target.hasAttribute("tabindex") && !target.matches(FOCUSABLE)) target.tabIndex = -1;
    target.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Tab") cycleTab(b, e);
    };
    s.addEventListener("keydown", onKey);
    return () => {
      s.removeEventListener("keydown", onKey);
      release(others);
      if (before && before.isConnected && !before.closest("[inert]")) before.focus();
    };
  }, [open, scrim, box, first]);
}
