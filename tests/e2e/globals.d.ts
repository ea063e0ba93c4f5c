export {};

declare global {
  interface Window {
    __QUILLPOSTER_DESKTOP__?: boolean;
  }
}
