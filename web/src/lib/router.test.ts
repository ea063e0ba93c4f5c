import { describe, expect, it } from 'vitest';
import { routeFromHash } from './router';
import { NAV_ITEMS } from './navigation';

describe('routeFromHash', () => {
  it.each([
    ['#/telegram/accounts', 'telegram/accounts'],
    ['#telegram/accounts', 'telegram/accounts'],
    ['#/settings', 'settings'],
    ['#reports', 'reports'],
    ['#/tools/username-validation', 'tools/username-validation'],
    ['#/dashboard', 'dashboard'],
    ['#/nonexistent', 'dashboard'],
    ['', 'dashboard'],
    ['#', 'dashboard'],
    ['#/', 'dashboard'],
    ['#//settings', 'dashboard'],
    ['#/Settings', 'dashboard'],
    ['#/settings/', 'dashboard'],
    ['#/telegram', 'dashboard'],
  ])('%j selects %s', (hash, route) => {
    expect(routeFromHash(hash)).toBe(route);
  });

  it('accepts every route of the navigation with and without the slash', () => {
    for (const { route } of NAV_ITEMS) {
      expect(routeFromHash(`#/${route}`)).toBe(route);
      expect(routeFromHash(`#${route}`)).toBe(route);
    }
  });

  it('lists the 37 routes in sidebar order, each once', () => {
    const routes = NAV_ITEMS.map((item) => item.route);
    expect(routes).toHaveLength(37);
    expect(new Set(routes).size).toBe(37);
    expect(routes.slice(0, 5)).toEqual(['dashboard', 'telegram/accounts', 'telegram/contacts', 'telegram/groups', 'chats/all']);
    expect(routes.slice(-2)).toEqual(['reports', 'settings']);
  });
});
