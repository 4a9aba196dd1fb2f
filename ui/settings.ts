// The settings document lives in settings/document; this name stays for older imports.
export { defaults, parseSettings, type Settings } from "./settings/document";
