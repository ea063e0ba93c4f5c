import { Placeholder } from '../placeholder/Placeholder';

export default function UsernameValidationPage() {
  return <Placeholder titleKey="module.usernameValidationTitle" />;
}
