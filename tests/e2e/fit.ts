// Measurements taken in the page: controls cut off by the window or by a clipping ancestor, and the
// contrast of text against the colour actually painted behind it.
import type { Page } from '@playwright/test';

export interface Clipped {
  control: string;
  why: string;
}

/**
 * Every visible button, select and input of the page, each first scrolled into view inside the
 * page's own scrolling areas the way a user would reach it, must lie wholly inside the window and inside every ancestor that clips its
 * overflow; a button must also show its whole text. Returns what does not.
 */
export function clippedControls(page: Page): Promise<Clipped[]> {
  return page.evaluate(() => {
    const found: { control: string; why: string }[] = [];
    const name = (element: Element) =>
      `${element.tagName.toLowerCase()} "${(element.getAttribute('aria-label') || element.textContent || (element as HTMLInputElement).placeholder || '').trim().slice(0, 40)}"`;
    const visible = (element: HTMLElement) => {
      const style = getComputedStyle(element);
      return element.getClientRects().length > 0 && style.visibility !== 'hidden' && !(element as HTMLInputElement).hidden;
    };
    const controls = [...document.querySelectorAll<HTMLElement>('button, select, input, textarea')].filter(
      (element) => visible(element) && !(element instanceof HTMLInputElement && element.type === 'hidden'),
    );
    const tolerance = 0.5;
    for (const control of controls) {
      control.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      // The frame fills the window and scrolls inside its page and sidebar; the window itself is not
      // meant to scroll, so what only a scrolled window would show counts as cut off.
      window.scrollTo(0, 0);
      const box = control.getBoundingClientRect();
      if (box.left < -tolerance || box.top < -tolerance || box.right > innerWidth + tolerance || box.bottom > innerHeight + tolerance) {
        found.push({ control: name(control), why: `outside the ${innerWidth} x ${innerHeight} window: ${JSON.stringify(box)}` });
        continue;
      }
      for (let parent = control.parentElement; parent && parent !== document.documentElement; parent = parent.parentElement) {
        const style = getComputedStyle(parent);
        const clipsX = style.overflowX !== 'visible';
        const clipsY = style.overflowY !== 'visible';
        if (!clipsX && !clipsY) continue;
        const outer = parent.getBoundingClientRect();
        const left = outer.left + parent.clientLeft;
        const top = outer.top + parent.clientTop;
        const right = left + parent.clientWidth;
        const bottom = top + parent.clientHeight;
        const cutX = clipsX && (box.left < left - tolerance || box.right > right + tolerance);
        const cutY = clipsY && (box.top < top - tolerance || box.bottom > bottom + tolerance);
        if (cutX || cutY) {
          found.push({ control: name(control), why: `cut by ${parent.tagName.toLowerCase()}.${[...parent.classList].join('.')}` });
          break;
        }
      }
      if (control instanceof HTMLButtonElement && control.scrollWidth > control.clientWidth + 1) {
        found.push({ control: name(control), why: `text wider than the button (${control.scrollWidth} > ${control.clientWidth})` });
      }
    }
    if (document.documentElement.scrollWidth > innerWidth) {
      found.push({ control: 'document', why: `scrolls sideways: ${document.documentElement.scrollWidth} > ${innerWidth}` });
    }
    return found;
  });
}

export interface Contrast {
  element: string;
  ratio: number;
}

/**
 * The contrast ratio (WCAG 2) of the text of every visible element matching `selector` against the
 * background painted behind it, both read from the computed styles.
 */
export function contrastOf(page: Page, selector: string): Promise<Contrast[]> {
  return page.evaluate((selector) => {
    // Computed colours come as rgb()/rgba(), or as color(srgb ...) with channels from 0 to 1 for a
    // colour mixed by color-mix().
    const parse = (text: string): [number, number, number, number] => {
      const match = /^(rgba?|color)\((?:srgb\s+)?([^)]+)\)$/.exec(text.trim());
      if (!match) throw new Error(`unreadable colour ${text}`);
      const parts = match[2].split(/[\s,/]+/).filter(Boolean).map(Number);
      const scale = match[1] === 'color' ? 255 : 1;
      return [parts[0] * scale, parts[1] * scale, parts[2] * scale, parts.length > 3 ? parts[3] : 1];
    };
    const luminance = ([r, g, b]: number[]) => {
      const channel = (value: number) => {
        const v = value / 255;
        return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    // Translucent layers (a highlighted row) are blended over what lies under them.
    const backgroundOf = (element: Element): number[] => {
      const layers: number[][] = [];
      let base = [255, 255, 255];
      for (let node: Element | null = element; node; node = node.parentElement) {
        const colour = parse(getComputedStyle(node).backgroundColor);
        if (colour[3] >= 1) {
          base = colour;
          break;
        }
        if (colour[3] > 0) layers.push(colour);
      }
      for (const [r, g, b, a] of layers.reverse()) base = [r * a + base[0] * (1 - a), g * a + base[1] * (1 - a), b * a + base[2] * (1 - a)];
      return base;
    };
    return [...document.querySelectorAll<HTMLElement>(selector)]
      .filter((element) => element.getClientRects().length > 0)
      .map((element) => {
        const text = parse(getComputedStyle(element).color);
        const [lighter, darker] = [luminance(text), luminance(backgroundOf(element))].sort((a, b) => b - a);
        return {
          element: `${selector} "${(element.textContent || '').trim().slice(0, 30)}"`,
          ratio: Math.round(((lighter + 0.05) / (darker + 0.05)) * 100) / 100,
        };
      });
  }, selector);
}
