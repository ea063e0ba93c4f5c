// The hash router: "#/telegram/accounts" and "#telegram/accounts" name the same route; anything
// that is not a route shows the dashboard.

import { useEffect, useState } from 'react';
import { isRoute, type Route } from './navigation';

export function routeFromHash(hash: string): Route {
  let text = hash.startsWith('#') ? hash.slice(1) : hash;
  if (text.startsWith('/')) text = text.slice(1);
  return isRoute(text) ? text : 'dashboard';
}

export function navigate(route: Route) {
  window.location.hash = `/${route}`;
}

export function useRoute(): Route {
  const [route, setRoute] = useState<Route>(() => routeFromHash(window.location.hash));
  useEffect(() => {
    const onChange = () => setRoute(routeFromHash(window.location.hash));
    window.addEventListener('hashchange', onChange);
    return () => window.removeEventListener('hashchange', onChange);
  }, []);
  return route;
}
