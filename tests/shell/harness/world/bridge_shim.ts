// The page's own channel client stands in for ui/bridge in the bundle the harness injects, so that
// the injected room shares the popover's one connection to the shell.
type Channel = {
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(name: string, listener: (payload: T) => void): Promise<() => void>;
  emit(name: string, payload?: unknown, target?: string): Promise<void>;
};
const channel = (globalThis as { aviaryBridge?: Channel }).aviaryBridge!;

export const invoke = <T = unknown>(name: string, args: Record<string, unknown> = {}) => channel.invoke<T>(name, args);
export const listen = <T = unknown>(name: string, listener: (payload: T) => void) => channel.listen<T>(name, listener);
export const emit = (name: string, payload: unknown = null, target?: string) => channel.emit(name, payload, target);

export function loadAsset(path: string, type: "json" | "text" | "arraybuffer" = "text"): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("GET", path);
    xhr.responseType = type;
    xhr.onload = () => (xhr.status === 200 || xhr.status === 0 ? resolve(xhr.response) : reject(new Error(`${path}: status ${xhr.status}`)));
    xhr.onerror = () => reject(new Error(`${path}: not loaded`));
    xhr.send();
  });
}
